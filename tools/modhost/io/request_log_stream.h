// The request log written as the session goes: every step of the host (calls, queued events,
// blocks, pauses after a sleep request) and every request of the module, the rows of each
// instance in turn, the same text as the log written whole at the session's end. Rows are
// written as soon as their place is certain: a pause once it has ended. A patch's later
// instances are held in temporary files until the end, so that the log keeps its order
// (instance by instance) without holding the session in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/modhost/engine/rig.h"
#include "tools/modhost/io/stream_writers.h"

namespace modhost::io {

// What the engine recorded of one instance. Each list may have dropped its first entries,
// those the log has written (RequestLogStream::Written): `*_base` is the absolute position of
// its first entry (HostAction::before_request and SleepPause::host_action count from the
// session's start).
struct LogRecord {
    const std::vector<host::HostRequest>* requests = nullptr;
    const std::vector<HostAction>* actions = nullptr;
    const std::vector<SleepPause>* pauses = nullptr;
    size_t request_base = 0;
    size_t action_base = 0;
    size_t pause_base = 0;
};
LogRecord LogRecordOf(const Rendering& rendering);

class RequestLogStream {
public:
    RequestLogStream() = default;
    ~RequestLogStream();
    RequestLogStream(const RequestLogStream&) = delete;
    RequestLogStream& operator=(const RequestLogStream&) = delete;

    // `instances` names each instance in an "instance" column; one instance named "" has none
    // (`run`). "-" writes to stderr, beside an output on stdout.
    bool Open(const std::string& path, const std::vector<std::string>& instances,
              uint32_t startClock, std::string* error);
    // Writes instance `instance`'s rows recorded since the last call.
    bool Write(size_t instance, const LogRecord& record, std::string* error);
    // The absolute positions written so far of an instance: requests, host steps, pauses.
    struct Position {
        size_t request = 0;
        size_t action = 0;
        size_t pause = 0;
    };
    const Position& Written(size_t instance) const { return lanes_[instance].at; }
    // After the last Write of every instance (the engine closed): the log complete.
    bool Finish(std::string* error);

private:
    struct Lane {
        std::string prefix;  // its name and a comma, or nothing
        Position at;
        std::string spill;     // a later instance's temporary file
        FILE* file = nullptr;  // that file, open
        std::string buffer;    // rows not yet written
    };
    bool Flush(Lane& lane, bool now, std::string* error);
    ChunkedOutput out_;
    std::string path_;
    uint32_t start_clock_ = 0;
    std::vector<Lane> lanes_;
};

}  // namespace modhost::io
