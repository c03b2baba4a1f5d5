// What the engine does with an instance's requests from inside its calls: a status report of
// a wired output routed to the inputs it feeds, a sleep request answered with MOD_IS_IDLE.
#include "tools/modhost/engine/engine_instance.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace modhost::engine {

// A status report of an output that feeds inputs: an event for each at the report's sample
// (kept within the block the feeder is in), carrying the variable's value for a non-audio pin.
void Route(Engine::Instance& from, const host::HostRequest& request, uint32_t startClock) {
    if (request.opcode != HOST_SET_PIN_STATUS) {
        return;
    }
    const auto described = static_cast<int32_t>(from.pins.size());
    int32_t value = 0;
    const int32_t bound = BoundPin(request.index, described);
    if (bound >= 0 && bound < described) {
        ReadPinVariable(from.pins[static_cast<size_t>(bound)], &value);
    }
    const int64_t reported = static_cast<uint32_t>(request.pointer - startClock);
    const auto time = static_cast<uint32_t>(std::max(reported, from.block_start));
    for (const Engine::Instance::Route& route : from.routes) {
        if (route.pin != request.index) {
            continue;
        }
        std::vector<SeEvent>& pending = route.to->pending;
        const SeEvent event = PinStatusEvent(time, route.to_pin, request.value, value);
        // In time order; reports of one call come in order, so this is nearly always the end.
        auto at = pending.end();
        while (at != pending.begin() && (at - 1)->time_stamp > time) {
            --at;
        }
        pending.insert(at, event);
    }
}

// A sleep request says the outputs hold until the next event; one queued when it is made comes
// after it. So the host asks MOD_IS_IDLE from inside the request and lets the instance sleep
// only after a request made with nothing queued; for another, the recording names the first
// of the block's events that was still waiting (past the call's last status report, which a
// module makes at the sample it has reached).
void SleepAsked(Engine::Instance& in, bool record) {
    host::HostedModule& module = *in.module;
    const size_t asked = module.requests.size();
    const bool idle = module.IsIdle();
    in.asked_idle = in.asked_idle || idle;
    if (!record) {
        return;
    }
    // The log counts requests from the session's start, past those already written.
    in.out.host_actions.push_back({HostAction::kCall, asked + in.dropped.requests,
                                   module.host_clock, MOD_IS_IDLE, 0, idle ? 1 : 0, 0});
    if (idle) {
        return;
    }
    int64_t reached = in.block_start;
    for (size_t r = asked; r-- > 0 && module.requests[r].phase == host::Phase::kProcess &&
                           module.requests[r].host_clock == module.host_clock;) {
        const host::HostRequest& report = module.requests[r];
        if (report.opcode == HOST_SET_PIN_STATUS) {
            reached = std::max(
                reached,
                static_cast<int64_t>(static_cast<uint32_t>(report.pointer - in.spec.start_clock)));
            break;
        }
    }
    int64_t waiting = -1;
    for (size_t e = in.block_queued; e < in.queued.size(); ++e) {
        waiting = in.queued[e].time_stamp;
        if (waiting >= reached) {
            break;
        }
    }
    in.out.queued_sleeps.push_back({in.block_start, waiting});
}

}  // namespace modhost::engine
