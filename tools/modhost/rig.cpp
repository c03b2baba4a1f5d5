#include "tools/modhost/rig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/hostlib/float_bits.h"

namespace modhost {

namespace {

using host::Bits;

// Failure lists stop growing here: the first few say everything, the count says the rest.
constexpr size_t kMaxFailuresPerKind = 8;

void Note(std::vector<std::string>* list, const std::string& text) {
    if (list->size() < kMaxFailuresPerKind) {
        list->push_back(text);
    }
}

std::string BlockContext(const std::string& label, size_t block, int64_t firstFrame, int32_t frames,
                         int32_t offset) {
    char text[160];
    std::snprintf(text, sizeof text, "%s, block %zu (samples %lld..%lld, buffer offset %d)",
                  label.c_str(), block, static_cast<long long>(firstFrame),
                  static_cast<long long>(firstFrame + frames - 1), offset);
    return text;
}

struct Binding {
    int32_t pin;
    GuardedBuffer buffer;
};

}  // namespace

std::string FloatText(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g (0x%08X)", static_cast<double>(value),
                  static_cast<unsigned>(Bits(value)));
    return text;
}

std::vector<PinInfo> ReadPins(host::HostedModule& module) {
    std::vector<PinInfo> pins;
    for (int32_t index = 0; index < kMaxPins; ++index) {
        PinDescription record{};
        if (!module.DescribePin(index, &record)) {
            break;
        }
        pins.push_back(
            {index, record.direction, record.data_type, record.name != nullptr ? record.name : ""});
    }
    return pins;
}

int32_t RandomInt(std::mt19937& rng, int32_t low, int32_t high) {
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(high) - low) + 1;
    return static_cast<int32_t>(low + static_cast<int64_t>(rng() % span));
}

std::vector<int32_t> FixedBlocks(int32_t total, int32_t size) {
    std::vector<int32_t> blocks;
    for (int32_t done = 0; done < total; done += size) {
        blocks.push_back(std::min(size, total - done));
    }
    return blocks;
}

std::vector<int32_t> RandomBlocks(int32_t total, int32_t largest, std::mt19937& rng) {
    std::vector<int32_t> blocks;
    for (int32_t done = 0; done < total;) {
        // Mostly small pieces, now and then a large one, so that both kinds of edge occur.
        const int32_t limit = RandomInt(rng, 0, 3) == 0 ? largest : std::min(largest, 17);
        const int32_t size = std::min(RandomInt(rng, 1, limit), total - done);
        blocks.push_back(size);
        done += size;
    }
    return blocks;
}

SeEvent PinStatusEvent(uint32_t time, int32_t pin, int32_t status, int32_t value) {
    return SeEvent{time,
                   EVENT_PIN_STATUS,
                   status,
                   value,
                   reinterpret_cast<void*>(static_cast<intptr_t>(pin)),
                   nullptr};
}

std::vector<float> InputForEvents(int32_t frames, const std::vector<SeEvent>& events,
                                  int32_t initialStatus, std::mt19937& rng) {
    auto randomTime = [&rng]() {
        // Times from 0.1 ms to 10 s, evenly spread over the decades.
        const double decades = static_cast<double>(rng() % 100000) / 100000.0 * 5.0 - 4.0;
        return static_cast<float>(std::pow(10.0, decades));
    };
    std::vector<float> input(static_cast<size_t>(frames));
    int32_t status = initialStatus;
    float held = randomTime();
    size_t next = 0;
    for (int32_t frame = 0; frame < frames; ++frame) {
        while (next < events.size() && events[next].time_stamp <= static_cast<uint32_t>(frame)) {
            if (events[next].event_type == EVENT_PIN_STATUS) {
                status = events[next].value1;
                held = randomTime();
            }
            ++next;
        }
        if (status == PIN_STREAMING && rng() % 5 != 0) {
            held = randomTime();  // one frame in five repeats the one before
        }
        input[static_cast<size_t>(frame)] = held;
    }
    return input;
}

bool Render(ModuleEntry entry, const RenderSpec& spec, const std::string& label, Rendering* out) {
    *out = Rendering();
    host::HostedModule module(entry);
    if (!module.Valid()) {
        return false;
    }
    module.host_clock = spec.start_clock;
    module.host_pin_count = spec.host_pin_count;
    auto note = [&](HostAction::Kind kind, int32_t opcode, int32_t index, int32_t value,
                    uint32_t time) {
        out->host_actions.push_back(
            {kind, module.requests.size(), module.host_clock, opcode, index, value, time});
    };
    note(HostAction::kCall, MOD_SET_SAMPLE_RATE, 0, 0, 0);
    module.Dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, spec.sample_rate);
    note(HostAction::kCall, MOD_SET_BLOCK_SIZE, 0, spec.block_size, 0);
    module.Dispatch(MOD_SET_BLOCK_SIZE, 0, spec.block_size);
    const std::vector<PinInfo> pins = ReadPins(module);
    note(HostAction::kCall, MOD_OPEN, 0, 0, 0);
    module.Open();

    int32_t largest = 1;
    for (int32_t frames : spec.blocks) {
        largest = std::max(largest, frames);
    }
    const int32_t capacity = spec.buffer_offset + largest;
    std::vector<Binding> inputs;
    std::vector<Binding> outputs;
    for (const PinInfo& pin : pins) {
        if (pin.data_type != DATA_AUDIO) {
            continue;
        }
        auto& list = pin.direction == PIN_IN ? inputs : outputs;
        list.push_back({pin.index, GuardedBuffer(capacity)});
        module.BindBuffer(pin.index, list.back().buffer.Frames());
    }
    out->outputs.assign(outputs.size(), {});
    for (auto& samples : out->outputs) {
        samples.reserve(spec.input.size());
    }

    const int32_t offset = spec.buffer_offset;
    const int32_t guard = GuardedBuffer::kGuard;
    size_t queued = 0;  // events handed to the module so far
    int64_t position = 0;
    for (size_t block = 0; block < spec.blocks.size(); ++block) {
        const int32_t frames = spec.blocks[block];
        const int64_t end = position + frames;
        // Everything due in this block is queued before it, and so is an event stamped at its
        // end: the module must keep that one for the next block.
        while (queued < spec.events.size() && spec.events[queued].time_stamp <= end) {
            SeEvent event = spec.events[queued++];
            event.time_stamp += spec.start_clock;
            note(HostAction::kEvent, event.event_type,
                 static_cast<int32_t>(reinterpret_cast<intptr_t>(event.payload)), event.value1,
                 event.time_stamp);
            module.AddEvent(event);
        }
        const auto source = [&](size_t k) {
            return (spec.pin_inputs.empty() ? spec.input : spec.pin_inputs[k]).begin() +
                   static_cast<std::ptrdiff_t>(position);
        };
        for (size_t k = 0; k < inputs.size(); ++k) {
            inputs[k].buffer.Fill(offset - guard, offset + frames + guard, Sentinel());
            std::copy(source(k), source(k) + frames, inputs[k].buffer.Frames() + offset);
        }
        for (Binding& o : outputs) {
            o.buffer.Fill(offset - guard, offset + frames + guard, Sentinel());
        }
        const size_t firstRequest = module.requests.size();
        note(HostAction::kBlock, 0, offset, frames, 0);
        module.Process(offset, frames);
        const auto context = [&]() { return BlockContext(label, block, position, frames, offset); };

        // An input must still hold what the host put there, and its guards their pattern.
        for (size_t k = 0; k < inputs.size(); ++k) {
            for (int32_t i = offset - guard; i < offset + frames + guard; ++i) {
                const bool inside = i >= offset && i < offset + frames;
                const float expected = inside ? *(source(k) + (i - offset)) : Sentinel();
                if (Bits(inputs[k].buffer.At(i)) != Bits(expected)) {
                    Note(&out->integrity, context() + ": wrote to input pin " +
                                              std::to_string(inputs[k].pin) + " at buffer index " +
                                              std::to_string(i));
                    break;
                }
            }
        }
        for (size_t p = 0; p < outputs.size(); ++p) {
            GuardedBuffer& buffer = outputs[p].buffer;
            for (int32_t i = offset - guard; i < offset + frames + guard; ++i) {
                const bool inside = i >= offset && i < offset + frames;
                const bool untouched = IsSentinel(buffer.At(i));
                if (inside && untouched) {
                    Note(&out->integrity,
                         context() + ": left output pin " + std::to_string(outputs[p].pin) +
                             " unwritten at sample " + std::to_string(position + i - offset));
                    break;
                }
                if (!inside && !untouched) {
                    Note(&out->integrity, context() + ": wrote outside the block on output pin " +
                                              std::to_string(outputs[p].pin) + " at buffer index " +
                                              std::to_string(i));
                    break;
                }
            }
            out->outputs[p].insert(out->outputs[p].end(), buffer.Frames() + offset,
                                   buffer.Frames() + offset + frames);
        }

        // A status report must carry the time of a status event handled in this block.
        for (size_t r = firstRequest; r < module.requests.size(); ++r) {
            const host::HostRequest& request = module.requests[r];
            if (request.opcode != HOST_SET_PIN_STATUS || request.phase != host::Phase::kProcess) {
                continue;
            }
            const int64_t time = static_cast<uint32_t>(request.pointer - spec.start_clock);
            out->status_reports.push_back({request.index, request.value, time});
            const bool caused = std::any_of(
                spec.events.begin(), spec.events.begin() + static_cast<std::ptrdiff_t>(queued),
                [&](const SeEvent& e) {
                    return e.event_type == EVENT_PIN_STATUS && e.time_stamp == time &&
                           time >= position && time < end;
                });
            if (!caused) {
                std::string due;
                for (size_t e = 0; e < queued; ++e) {
                    const int64_t t = spec.events[e].time_stamp;
                    if (spec.events[e].event_type == EVENT_PIN_STATUS && t >= position && t < end) {
                        due += (due.empty() ? "" : ", ") + std::to_string(t);
                    }
                }
                Note(&out->stamps,
                     context() + ": pin " + std::to_string(request.index) + " status " +
                         std::to_string(request.value) + " reported at sample " +
                         std::to_string(time) + ", where no status event of this block lies (" +
                         (due.empty() ? std::string("none is due in it") : "they lie at " + due) +
                         ")");
            }
        }

        const bool pending = std::any_of(spec.events.begin(),
                                         spec.events.begin() + static_cast<std::ptrdiff_t>(queued),
                                         [&](const SeEvent& e) { return e.time_stamp >= end; });
        const bool idle = module.IsIdle();
        if (idle == pending) {
            Note(&out->idle, context() + ": MOD_IS_IDLE answered " + (idle ? "1" : "0") + " with " +
                                 (pending ? "an event" : "no event") + " queued");
        }
        position = end;
        if (spec.on_block) {
            spec.on_block(position, static_cast<int64_t>(spec.input.size()));
        }
    }
    out->requests = module.requests;
    note(HostAction::kCall, MOD_CLOSE, 0, 0, 0);
    module.Close();
    return true;
}

int64_t FirstDifference(const Rendering& a, const Rendering& b, size_t* pin) {
    for (size_t p = 0; p < a.outputs.size() && p < b.outputs.size(); ++p) {
        const auto& x = a.outputs[p];
        const auto& y = b.outputs[p];
        for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
            if (Bits(x[i]) != Bits(y[i])) {
                *pin = p;
                return static_cast<int64_t>(i);
            }
        }
        if (x.size() != y.size()) {
            *pin = p;
            return static_cast<int64_t>(std::min(x.size(), y.size()));
        }
    }
    return -1;
}

}  // namespace modhost
