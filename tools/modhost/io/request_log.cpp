// Writes the request log: the host's steps and the module's requests of one rendering or of
// every instance of a patch, in the order they happened.
#include "tools/modhost/io/request_log.h"

#include <cstdio>

#include "tools/hostlib/files.h"
#include "tools/modhost/engine/pin_values.h"
#include "tools/modhost/io/audio_files.h"

namespace modhost {

const char* DataTypeName(int32_t type) {
    switch (type) {
        case DATA_INT16:
            return "int16";
        case DATA_HOST_DELIVERED:
            return "host-delivered";
        case DATA_BOOL:
            return "bool";
        case DATA_AUDIO:
            return "audio";
        case DATA_WORD32:
            return "word32";
        default:
            return "unknown";
    }
}

const char* ModuleOpcodeName(int32_t opcode) {
    static const char* const kNames[] = {
        "MOD_OPEN",    "MOD_CLOSE",           "MOD_SET_SAMPLE_RATE", "MOD_SET_BLOCK_SIZE",
        "MOD_QUERY_4", "MOD_QUERY_5",         "MOD_DESCRIBE_PIN",    "MOD_ADD_EVENT",
        "MOD_RESUME",  "MOD_DESCRIBE_MODULE", "MOD_IS_IDLE"};
    return opcode >= 0 && opcode <= MOD_LAST_OPCODE ? kNames[opcode] : "unknown";
}

const char* HostOpcodeName(int32_t opcode) {
    switch (opcode) {
        case HOST_SET_PIN_STATUS:
            return "HOST_SET_PIN_STATUS";
        case HOST_DELIVER_VALUE:
            return "HOST_DELIVER_VALUE";
        case HOST_GET_SAMPLE_CLOCK:
            return "HOST_GET_SAMPLE_CLOCK";
        case HOST_REQUEST_SLEEP:
            return "HOST_REQUEST_SLEEP";
        case HOST_GET_PIN_COUNT:
            return "HOST_GET_PIN_COUNT";
        default:
            return "unknown";
    }
}

namespace {

// The log's rows of one instance, each after `prefix` (its name and a comma, or nothing).
void WriteLogRows(host::OutputFile& file, const Rendering& rendering, uint32_t startClock,
                  const std::string& prefix) {
    char line[256];
    size_t pause = 0;
    // A pause of the process calls after a sleep request, before the host's next step; value:
    // the frames the host held the outputs for.
    const auto pauseRows = [&](size_t beforeAction) {
        for (;
             pause < rendering.pauses.size() && rendering.pauses[pause].host_action <= beforeAction;
             ++pause) {
            const SleepPause& p = rendering.pauses[pause];
            std::snprintf(line, sizeof line, ",pause,0,%lld,0,0,host,%u,%lld\n",
                          static_cast<long long>(p.until - p.from),
                          static_cast<unsigned>(startClock + static_cast<uint32_t>(p.from)),
                          static_cast<long long>(p.from));
            file.Write(prefix + line);
        }
    };
    size_t action = 0;
    // The host's clock wraps at 2^32; the session's sample is its distance from the start.
    const auto hostRows = [&](size_t beforeRequest) {
        for (; action < rendering.host_actions.size() &&
               rendering.host_actions[action].before_request <= beforeRequest;
             ++action) {
            pauseRows(action);
            const HostAction& a = rendering.host_actions[action];
            const uint32_t sessionSample = a.host_clock - startClock;
            switch (a.kind) {
                case HostAction::kCall:
                    std::snprintf(
                        line, sizeof line, "%d,%s,0,%d,0,%.9g,host,%u,%u\n", a.opcode,
                        ModuleOpcodeName(a.opcode), a.value, static_cast<double>(a.option),
                        static_cast<unsigned>(a.host_clock), static_cast<unsigned>(sessionSample));
                    break;
                case HostAction::kEvent: {
                    // A non-audio pin's event names its value and what the pin keeps of it.
                    const std::string value = a.kept_type == DATA_AUDIO
                                                  ? std::string()
                                                  : " value2=" + std::to_string(a.value2) + " (" +
                                                        DataTypeName(a.kept_type) + " keeps " +
                                                        KeptOfValue(a.kept_type, a.value2) + ")";
                    std::snprintf(line, sizeof line, "%d,%s %s%s,%d,%d,%u,0,host,%u,%u\n",
                                  MOD_ADD_EVENT, ModuleOpcodeName(MOD_ADD_EVENT),
                                  a.opcode == EVENT_PIN_STATUS ? "EVENT_PIN_STATUS" : "event",
                                  value.c_str(), a.index, a.value, static_cast<unsigned>(a.time),
                                  static_cast<unsigned>(a.host_clock),
                                  static_cast<unsigned>(sessionSample));
                    break;
                }
                case HostAction::kBlock:
                    std::snprintf(line, sizeof line, ",process,%d,%d,0,0,host,%u,%u\n", a.index,
                                  a.value, static_cast<unsigned>(a.host_clock),
                                  static_cast<unsigned>(sessionSample));
                    break;
            }
            file.Write(prefix + line);
        }
    };
    for (size_t r = 0; r < rendering.requests.size(); ++r) {
        hostRows(r);
        const host::HostRequest& q = rendering.requests[r];
        const uint32_t sessionSample = q.host_clock - startClock;
        std::snprintf(line, sizeof line, "%d,%s,%d,%d,%u,%.9g,%s,%u,%u\n", q.opcode,
                      HostOpcodeName(q.opcode), q.index, q.value, static_cast<unsigned>(q.pointer),
                      static_cast<double>(q.option), host::PhaseName(q.phase),
                      static_cast<unsigned>(q.host_clock), static_cast<unsigned>(sessionSample));
        file.Write(prefix + line);
    }
    hostRows(SIZE_MAX);
    pauseRows(SIZE_MAX);
}

}  // namespace

bool WriteRequestLog(const std::string& path, const Rendering& rendering, uint32_t startClock,
                     std::string* error) {
    return WriteRequestLog(path, {{std::string(), &rendering}}, startClock, error);
}

bool WriteRequestLog(const std::string& path,
                     const std::vector<std::pair<std::string, const Rendering*>>& instances,
                     uint32_t startClock, std::string* error) {
    host::OutputFile file;
    if (!file.Open(path, error, stderr)) {  // "-": beside the output on stdout
        return false;
    }
    const bool named = instances.size() != 1 || !instances[0].first.empty();
    file.Write(std::string(named ? "instance," : "") +
               "opcode,name,index,value,pointer,option,phase,host_clock,session_sample\n");
    for (const auto& instance : instances) {
        WriteLogRows(file, *instance.second, startClock,
                     named ? CsvField(instance.first) + "," : std::string());
    }
    return file.Commit(error);
}

}  // namespace modhost
