// The names the request log prints, and the log of whole renderings: the streaming log
// (request_log_stream.h) given each rendering at once.
#include "tools/modhost/io/request_log.h"

#include "tools/modhost/io/request_log_stream.h"

namespace modhost {

// The switch matches only the listed types, so any other number in a recorded event, negative ones
// included, is printed as "unknown" instead of failing the log.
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

// The opcode itself is the index into the table, so the names must stay in opcode order: 0 gives
// MOD_OPEN, 7 gives MOD_ADD_EVENT. With eleven names, MOD_LAST_OPCODE must not exceed 10; a new
// opcode needs its name here as well.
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

bool WriteRequestLog(const std::string& path, const Rendering& rendering, uint32_t startClock,
                     std::string* error) {
    // A single instance with an empty name makes RequestLogStream::Open leave out the instance
    // column, so a lone rendering's rows start at the opcode.
    return WriteRequestLog(path, {{std::string(), &rendering}}, startClock, error);
}

bool WriteRequestLog(const std::string& path,
                     const std::vector<std::pair<std::string, const Rendering*>>& instances,
                     uint32_t startClock, std::string* error) {
    std::vector<std::string> names;
    names.reserve(instances.size());
    for (const auto& instance : instances) {
        names.push_back(instance.first);
    }
    // An early return below destroys the stream, whose destructor closes and removes its temporary
    // files.
    io::RequestLogStream log;
    if (!log.Open(path, names, startClock, error)) {
        return false;
    }
    // The index k ties each rendering to the name at the same place in names.
    for (size_t k = 0; k < instances.size(); ++k) {
        if (!log.Write(k, io::LogRecordOf(*instances[k].second), error)) {
            return false;
        }
    }
    // The rows of later instances reach the output only here, so a log without Finish is
    // incomplete.
    return log.Finish(error);
}

}  // namespace modhost
