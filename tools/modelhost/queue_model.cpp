// The model of the framework's queue (se_sdk/SEModule_base.cpp): where an event goes in, how the
// block loop runs through the queue, and how MOD_OPEN and MOD_RESUME reorder it around a new
// clock. Read it beside the framework's queue; the two must agree.
#include <algorithm>

#include "tools/modelhost/model_host.h"
#include "tools/modelhost/model_host_instance.h"

namespace modelhost {

namespace {

// Sample times wrap modulo 2^32; a time lies ahead of the clock when it is less than half the
// range ahead of it. The framework orders its queue by this distance.
constexpr uint32_t kHalfRange = 0x80000000U;

bool NotBefore(uint32_t time, uint32_t reference) {
    return time - reference < kHalfRange;
}

uint32_t Ahead(uint32_t stamp, uint32_t clock) {
    const uint32_t distance = stamp - clock;
    return distance < kHalfRange ? distance : 0;
}

}  // namespace

bool ModelHost::PinExists(const Instance& instance, int32_t pin) const {
    return pin >= 0 && static_cast<size_t>(pin) < instance.pin_status.size();
}

bool ModelHost::IsObservable(const Instance& instance, const ModelEvent& event) const {
    if (event.type == EVENT_PIN_STATUS) {
        return instance.with_callback && PinExists(instance, event.pin);
    }
    return event.type == EVENT_DEFERRED_CALL && event.token >= 0;
}

void ModelHost::HandleSilently(Instance& instance, const ModelEvent& event) {
    if (event.type == EVENT_PIN_STATUS && PinExists(instance, event.pin)) {
        const auto pin = static_cast<size_t>(event.pin);
        instance.pin_status[pin] = event.value1 == PIN_ONE_CHANGE ? PIN_STATIC : event.value1;
    }
}

// The framework's insertion: behind every queued event that is not further ahead.
void ModelHost::ModelAdd(Instance& instance, ModelEvent event) {
    if (instance.clock_adopted && !NotBefore(event.stamp, instance.clock)) {
        event.stamp = instance.clock;  // late: queued at the clock
    }
    const uint32_t ahead = Ahead(event.stamp, instance.clock);
    auto& queue = instance.queue;
    if (queue.empty() || Ahead(queue.back().stamp, instance.clock) <= ahead) {
        queue.push_back(event);
        return;
    }
    auto position = queue.begin();
    while (Ahead(position->stamp, instance.clock) <= ahead) {
        ++position;
    }
    queue.insert(position, event);
}

// Follows the framework's block loop from where the instance stands until the head is an event
// the host can observe being handled, the block's frames run out, or the queue is empty (the
// rest of the block then runs in one piece). Events handled without trace on the way are
// removed.
ModelHost::Step ModelHost::RunUntilObservable(Instance& instance) {
    for (;;) {
        if (instance.frames_left == 0) {
            return Step::kBlockEnd;
        }
        if (instance.queue.empty()) {
            return Step::kQueueEmpty;
        }
        ModelEvent& head = instance.queue.front();
        uint32_t ahead = head.stamp - instance.clock;
        if (ahead >= kHalfRange) {
            head.stamp = instance.clock;  // overdue: handled at once
            ahead = 0;
        }
        if (ahead != 0) {
            const uint32_t piece = std::min(ahead, instance.frames_left);
            instance.clock += piece;
            instance.frames_left -= piece;
            continue;
        }
        if (IsObservable(instance, head)) {
            return Step::kObservable;
        }
        const ModelEvent event = head;
        instance.queue.pop_front();
        HandleSilently(instance, event);
    }
}

// MOD_OPEN and MOD_RESUME: the queue goes in time order around the new clock (from half the
// range behind it), stably; the events behind it then move to it.
void ModelHost::ModelAdoptClock(Instance& instance, uint32_t clock) {
    instance.clock = clock;
    instance.clock_adopted = true;
    const auto around = [clock](const ModelEvent& e) { return e.stamp - clock + kHalfRange; };
    std::stable_sort(
        instance.queue.begin(), instance.queue.end(),
        [&around](const ModelEvent& a, const ModelEvent& b) { return around(a) < around(b); });
    for (ModelEvent& event : instance.queue) {
        if (!NotBefore(event.stamp, clock)) {
            event.stamp = clock;
        }
    }
}

}  // namespace modelhost
