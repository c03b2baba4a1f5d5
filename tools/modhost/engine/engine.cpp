// The host engine's instances, wiring and block loop.
#include "tools/modhost/engine/engine.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "tools/hostlib/call_trace.h"
#include "tools/hostlib/hosted_module.h"
#include "tools/modhost/engine/call_timing.h"
#include "tools/modhost/engine/engine_instance.h"
#include "tools/modhost/engine/output_values.h"
#include "tools/modhost/isolation/isolation.h"

namespace modhost::engine {

namespace {

// Names a block in warnings. The sample range is inclusive: 256 frames from sample 256 read as
// "samples 256..511". A text longer than the buffer is cut at its end, so a very long label costs
// the numbers and not memory.
std::string BlockContext(const std::string& label, size_t block, int64_t firstFrame, int32_t frames,
                         int32_t offset) {
    char text[160];
    std::snprintf(text, sizeof text, "%s, block %zu (samples %lld..%lld, buffer offset %d)",
                  label.c_str(), block, static_cast<long long>(firstFrame),
                  static_cast<long long>(firstFrame + frames - 1), offset);
    return text;
}

}  // namespace

Engine::Engine(const EngineSettings& settings) : settings_(settings) {}

// Tells the isolation layer which instance the next module calls belong to; null ends the naming.
// It has to come before the calls themselves, since a crash inside one leaves no later chance to
// name it.
void Engine::Name(const Instance* instance) const {
    if (!settings_.name_instances) {
        return;
    }
    if (instance != nullptr) {
        NoteInstance(instance->setup.label);  // not through ?:, which would copy the label
    } else {
        NoteInstance(std::string());
    }
}

Engine::~Engine() {
    Close();
}

// Returns the index by which the other methods know the instance, and puts it last in the
// processing order. Instances are held by pointer, so their addresses stay put while the vector
// grows; Connect's routes and Open's request handler keep such addresses.
size_t Engine::AddInstance(InstanceSetup setup) {
    auto instance = std::make_unique<Instance>();
    instance->setup = std::move(setup);
    order_.push_back(instances_.size());
    instances_.push_back(std::move(instance));
    return instances_.size() - 1;
}

// Records the wire at both ends: the sender's route points at the receiver, and the receiver's
// feed names the sender by index for Open to share the audio buffer. Both instances must have been
// added, and audio wires must be made before Open, which is where the feeds are read.
void Engine::Connect(size_t fromInstance, int32_t fromPin, size_t toInstance, int32_t toPin) {
    instances_[fromInstance]->routes.push_back({fromPin, instances_[toInstance].get(), toPin});
    instances_[toInstance]->feeds.push_back({toPin, fromInstance, fromPin});
}

// Replaces the whole order, and ProcessBlock runs just the indexes listed here. A feeder must
// stand before the instances it feeds if they are to read its samples of the same block; otherwise
// they find what its buffer held from before.
void Engine::SetOrder(std::vector<size_t> order) {
    order_ = std::move(order);
}

size_t Engine::InstanceCount() const {
    return instances_.size();
}

int64_t Engine::Position() const {
    return position_;
}

const std::vector<PinInfo>& Engine::Pins(size_t instance) const {
    return instances_[instance]->pins;
}

const Rendering& Engine::RenderingOf(size_t instance) const {
    return instances_[instance]->out;
}

// Leaves the instance's rendering moved from. The module's requests join the rendering in Close,
// so a rendering taken earlier lacks them.
Rendering Engine::TakeRendering(size_t instance) {
    return std::move(instances_[instance]->out);
}

// Gives one audio input its samples for the coming block. The pointer is to the block's first
// sample and is not advanced by the session position; it stays in use until replaced, so it must
// remain valid. An input that shares a feeder's buffer ignores the call, as does any input before
// Open has sized the lists.
void Engine::SetBlockInput(size_t instance, size_t input, const float* samples) {
    Instance& in = *instances_[instance];
    if (input < in.source_base.size() && in.shared[input].from == nullptr) {
        in.source_base[input] = samples;
        in.source_moves[input] = false;
    }
}

// Adds events, stamped in session samples, behind those the instance already has. They must not be
// stamped earlier than the ones waiting, because the block loop looks only at the front of the
// list. Call it after Open, which replaces the list with the setup's events.
void Engine::AddEvents(size_t instance, const SeEvent* events, size_t count) {
    if (count == 0) {
        return;
    }
    Instance& in = *instances_[instance];
    // Those queued are let go once they are half of the list: each is moved once on average.
    if (in.external > 0 && in.external * 2 >= in.own.size()) {
        in.own.erase(in.own.begin(), in.own.begin() + static_cast<std::ptrdiff_t>(in.external));
        in.external = 0;
    }
    in.own.insert(in.own.end(), events, events + count);
    for (size_t e = 0; e < count && in.watch != nullptr; ++e) {
        in.watch->Sent(events[e]);  // a value delivered for its pin takes its time
    }
}

// Drops log entries whose total count since the start of the session is below `upTo`; `dropped`
// remembers how many are gone, so counts stay absolute. With 100 dropped, a limit of 150 and 80
// entries in the list, 50 are erased, 30 remain and the base becomes 150. A limit at or below the
// base drops nothing.
void Engine::DropLogged(size_t instance, const Dropped& upTo) {
    Instance& in = *instances_[instance];
    const auto drop = [](auto& list, size_t* base, size_t to) {
        const size_t count = std::min(list.size(), to > *base ? to - *base : 0);
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(count));
        *base += count;
    };
    // The same choice as in Requests(): the live module holds the list until Close moves it to the
    // rendering.
    drop(in.out.requests.empty() && in.module != nullptr ? in.module->requests : in.out.requests,
         &in.dropped.requests, upTo.requests);
    drop(in.out.host_actions, &in.dropped.actions, upTo.actions);
    drop(in.out.pauses, &in.dropped.pauses, upTo.pauses);
}

const Engine::Dropped& Engine::DroppedOf(size_t instance) const {
    return instances_[instance]->dropped;
}

void Engine::DropSamples(size_t instance) {
    for (std::vector<float>& samples : instances_[instance]->out.outputs) {
        samples.clear();
    }
}

void Engine::DropValues(size_t instance) {
    Rendering& out = instances_[instance]->out;
    out.status_reports.clear();
    out.output_values.clear();
    out.delivered.clear();
    out.value_reads.clear();
}

const std::vector<host::HostRequest>& Engine::Requests(size_t instance) const {
    const Instance& in = *instances_[instance];
    return in.out.requests.empty() && in.module != nullptr ? in.module->requests : in.out.requests;
}

// The process time is worked out on request, since part of it is an estimate from sampled calls.
InstanceStats Engine::Stats(size_t instance) const {
    InstanceStats stats = instances_[instance]->stats;
    stats.process_seconds = instances_[instance]->timing.Seconds();
    return stats;
}

// Finds an output's buffer by pin, comparing bound pins so that an extra pin leads to the buffer
// it shares. The pointer is to the buffer's start, so a block's samples begin buffer_offset frames
// further on. Null when the pin has no output buffer; Open must have made the buffers.
const float* Engine::OutputBuffer(size_t instance, int32_t pin) const {
    const PinBuffers& buffers = *instances_[instance]->buffers;
    for (size_t k = 0; k < buffers.OutputCount(); ++k) {
        if (buffers.OutputPin(k) == BoundPin(pin, static_cast<int32_t>(Pins(instance).size()))) {
            return buffers.Output(k);
        }
    }
    return nullptr;
}

// Works in three passes: create each module, then configure and open each and make its buffers,
// then connect the inputs. The last pass needs the buffers of all instances, because a wire may
// lead from an instance added later. On a null from main it stops with the message in `error`.
bool Engine::Open(std::string* error) {
    // Each buffer must hold the offset and the largest block behind it: offset 16 and blocks of up
    // to 256 frames need 272.
    const int32_t capacity =
        settings_.buffer_offset + std::max<int32_t>(1, settings_.largest_block);
    for (auto& owned : instances_) {
        Instance& in = *owned;
        in.spec.sample_rate = settings_.sample_rate;
        in.spec.block_size = settings_.block_size;
        in.spec.start_clock = settings_.start_clock;
        in.spec.host_pin_count = in.setup.host_pin_count;
        in.spec.buffer_offset = settings_.buffer_offset;
        in.spec.store_delivered = settings_.store_delivered;
        in.spec.honour_sleep = settings_.honour_sleep;
        in.spec.events = in.setup.events;  // the watch's, for the values delivered
        // Must follow the copy into the spec above, as it leaves setup.events moved from.
        in.own = std::move(in.setup.events);
        in.external = 0;
        if (settings_.time_every_call) {
            in.timing.TimeEveryCall();
        }
        in.out = Rendering();
        // Named before the module is created, so that a crash in its entry point is put down to
        // this instance.
        Name(&in);
        in.module = std::make_unique<host::HostedModule>(in.setup.entry);
        if (!in.module->Valid()) {
            *error = in.setup.label + ": main returned null";
            return false;
        }
    }
    for (auto& owned : instances_) {
        Instance& in = *owned;
        host::HostedModule& module = *in.module;
        Name(&in);
        module.host_clock = settings_.start_clock;
        module.host_pin_count = in.setup.host_pin_count;
        // Logs a call with the number of requests made so far, which places it among the module's
        // requests. Each note comes before its call, so whatever the module asks during the call
        // sorts after it.
        const auto note = [&](int32_t opcode, int32_t value, float option) {
            in.out.host_actions.push_back({HostAction::kCall, module.requests.size(),
                                           module.host_clock, opcode, 0, value, 0, 0, DATA_AUDIO,
                                           option});
        };
        note(MOD_SET_SAMPLE_RATE, 0, settings_.sample_rate);
        module.Dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, settings_.sample_rate);
        note(MOD_SET_BLOCK_SIZE, settings_.block_size, 0.0F);
        module.Dispatch(MOD_SET_BLOCK_SIZE, 0, settings_.block_size);
        // The pins must be read before the request handler is installed: the watch and the output
        // values are built from them, and the handler uses both.
        in.pins = ReadPins(module);
        in.value_inputs = std::any_of(in.pins.begin(), in.pins.end(), IsValueInput);
        in.watch = std::make_unique<NonAudioWatch>(in.pins, in.spec, &in.out);
        if (settings_.record) {
            in.values = std::make_unique<OutputValues>(in.pins, &in.out);
        }
        NonAudioWatch* watch = in.watch.get();
        Instance* self = &in;
        const uint32_t startClock = settings_.start_clock;
        const bool record = settings_.record;
        const bool store = settings_.store_delivered;
        const bool honour = settings_.honour_sleep;
        // Everything is captured by value because the handler outlives this loop's locals. The raw
        // pointers hold because the watch and the instance live at fixed addresses. It is in place
        // before MOD_OPEN, so that what the module reports while opening is routed and recorded
        // too.
        module.on_request = [watch, self, startClock, record, store, honour](
                                host::HostedModule&, const host::HostRequest& request) {
            if (record) {
                watch->OnRequest(request);
                if (request.opcode == HOST_SET_PIN_STATUS) {
                    // Stamps are on the host's clock; the unsigned difference gives the session
                    // sample even across a wrap. With a start clock of 4294967290, a stamp of 10
                    // is sample 16.
                    self->values->OnReport(request.index, request.value,
                                           static_cast<uint32_t>(request.pointer - startClock));
                }
            } else if (store) {
                StoreDelivered(self->pins, request);  // what the host does, nothing recorded
            }
            Route(*self, request, startClock);
            // A sleep request outside a process call is not acted on.
            if (honour && request.opcode == HOST_REQUEST_SLEEP &&
                request.phase == host::Phase::kProcess) {
                SleepAsked(*self, record);
            }
        };
        note(MOD_OPEN, 0, 0.0F);
        module.Open();
        if (in.values != nullptr) {
            in.values->AfterCall(OutputValues::Call::kOpen, 0, 0, 0);
        }
        in.buffers = std::make_unique<PinBuffers>(module, in.pins, capacity);
        in.held.assign(in.buffers->OutputCount(), 0.0F);
        // Each output is kept by default; unless the setup asks for that, the loop below keeps
        // those its list names.
        in.keep.assign(in.buffers->OutputCount(), 1);
        for (size_t p = 0; p < in.buffers->OutputCount() && !in.setup.keep_every_output; ++p) {
            const auto kept = std::find_if(
                in.setup.kept_outputs.begin(), in.setup.kept_outputs.end(), [&](int32_t pin) {
                    // Compared as bound pins, so naming an extra pin keeps the output whose buffer
                    // it shares.
                    return BoundPin(pin, static_cast<int32_t>(in.pins.size())) ==
                           in.buffers->OutputPin(p);
                });
            in.keep[p] = kept != in.setup.kept_outputs.end() ? 1 : 0;
        }
        in.out.outputs.assign(in.buffers->OutputCount(), {});
        for (size_t p = 0; p < in.buffers->OutputCount(); ++p) {
            in.out.output_labels.push_back(in.buffers->OutputLabel(p));
        }
        // Reserves for the expected length up front, so that recording need not keep moving its
        // samples to larger storage. For 44100 frames in blocks of up to 256 the actions get room
        // for 172 blocks, the events and 16 more.
        if (settings_.record && settings_.expected_frames > 0) {
            for (size_t p = 0; p < in.buffers->OutputCount(); ++p) {
                if (in.keep[p] != 0) {
                    in.out.outputs[p].reserve(static_cast<size_t>(settings_.expected_frames));
                }
            }
            // A block's step at least, and room for the events.
            in.out.host_actions.reserve(
                static_cast<size_t>(settings_.expected_frames /
                                    std::max<int32_t>(1, settings_.largest_block)) +
                in.own.size() + 16);
        }
        in.pending.reserve(64);
    }
    // Inputs read their feeders' buffers; the rest the patch's samples or silence.
    silence_.assign(static_cast<size_t>(capacity), 0.0F);
    for (auto& owned : instances_) {
        Instance& in = *owned;
        in.source_base.assign(in.buffers->InputCount(), silence_.data());
        in.source_moves.assign(in.buffers->InputCount(), false);
        in.shared.assign(in.buffers->InputCount(), {});
        for (size_t k = 0; k < in.buffers->InputCount(); ++k) {
            const int32_t pin = in.buffers->InputPin(k);
            // An input without an entry of its own in `inputs` takes `every_input`; an entry that
            // is null means silence.
            const float* given =
                k < in.setup.inputs.size() ? in.setup.inputs[k] : in.setup.every_input;
            if (given != nullptr) {
                in.source_base[k] = given;
                // Given samples cover the session from its start, so each block reads them at its
                // position. Silence is one block long and must not be advanced.
                in.source_moves[k] = true;
            }
            for (const Instance::Feed& feed : in.feeds) {
                if (feed.pin != pin) {
                    continue;
                }
                Instance& from = *instances_[feed.from];
                // The wire may name an extra pin, while buffers are listed under the pin they are
                // bound to.
                const int32_t fromPin =
                    BoundPin(feed.from_pin, static_cast<int32_t>(from.pins.size()));
                for (size_t o = 0; o < from.buffers->OutputCount(); ++o) {
                    if (from.buffers->OutputPin(o) == fromPin) {
                        in.buffers->ShareInput(*in.module, k, &from.buffers->OutputBuffer(o));
                        in.shared[k] = {&from, o};
                        // A wired input reads the feeder's buffer directly, so samples given for
                        // it are set aside. The null base and the entry in `shared` are what the
                        // block loop and SetBlockInput go by.
                        in.source_base[k] = nullptr;
                        in.source_moves[k] = false;
                    }
                }
            }
        }
        in.source_now = in.source_base;
    }
    Name(nullptr);
    return true;
}

namespace {

// The call trace of a block names the values its events send the non-audio inputs and the
// value each other one still holds: of the events queued before the block, the last that sent
// each input a value is kept (in time order), the others let go.
void CarryHeldValues(Engine::Instance& in) {
    std::vector<SeEvent>& queued = in.queued;
    if (!in.value_inputs) {
        queued.clear();
        return;
    }
    auto kept = queued.end();  // [kept, end) holds the carried events, latest last
    // Walks backwards so that the first event met for a pin is its latest, and packs the kept ones
    // at the end. From A=1, B=2, A=3 it keeps A=3, then B=2, and passes over A=1, which leaves
    // B=2, A=3 in time order. The write position never overtakes the read position, so no unread
    // event is overwritten.
    for (auto it = queued.end(); it != queued.begin();) {
        --it;
        const bool carried = std::any_of(kept, queued.end(), [&](const SeEvent& event) {
            return EventPin(event) == EventPin(*it);
        });
        if (ValueInputOf(in.pins, *it) != nullptr && !carried) {
            *--kept = *it;
        }
    }
    queued.erase(queued.begin(), kept);
}

// Runs one instance through one block: a sleeping one either repeats its held values or is woken,
// then due events are queued, inputs set, the module called, its buffers checked and its outputs
// and status reports gathered. `position` and `end` are session samples; the module sees the
// clock, which is start_clock further on. `frames` must be at least 1 and fit the capacity set in
// Open.
void ProcessInstance(Engine::Instance& in, const EngineSettings& settings, size_t block,
                     int64_t position, int32_t frames) {
    host::HostedModule& module = *in.module;
    Rendering* out = &in.out;
    const bool record = settings.record;
    const int32_t offset = settings.buffer_offset;
    const int64_t end = position + frames;
    in.block_start = position;
    const auto note = [&](HostAction::Kind kind, int32_t opcode, int32_t index, int32_t value,
                          uint32_t time) {
        if (record) {
            // Requests dropped from the log are counted in, so the place among the requests stays
            // right after DropLogged.
            out->host_actions.push_back({kind, module.requests.size() + in.dropped.requests,
                                         module.host_clock, opcode, index, value, time});
        }
    };
    const std::vector<SeEvent>& events = in.own;
    const auto due = [&](int64_t limit, bool inclusive) {
        const auto before = [&](const SeEvent& event) {
            return inclusive ? int64_t{event.time_stamp} <= limit
                             : int64_t{event.time_stamp} < limit;
        };
        // Looking at the two fronts suffices only while both lists are in time order.
        return (in.external < events.size() && before(events[in.external])) ||
               (!in.pending.empty() && before(in.pending.front()));
    };
    if (in.asleep) {
        // An event stamped exactly at the block's end belongs to the next block and does not wake
        // the module yet.
        if (!due(end, false)) {
            // Not called: every output it feeds holds the value of its last frame. A recording
            // fills the frames once: a reader that wrote to them would be found by its checks,
            // which then have them filled again.
            const bool filled = record && frames <= in.held_frames;
            in.held_frames = record ? std::max(in.held_frames, frames) : 0;
            for (size_t p = 0; p < in.buffers->OutputCount(); ++p) {
                if (!filled) {
                    in.buffers->OutputBuffer(p).Fill(offset, offset + frames, in.held[p]);
                }
                if (record && in.keep[p] != 0) {
                    out->outputs[p].insert(out->outputs[p].end(), static_cast<size_t>(frames),
                                           in.held[p]);
                }
            }
            // No process call is made, so the clock is moved on here; otherwise a later wake and
            // its events would find it behind the session.
            module.host_clock += static_cast<uint32_t>(frames);
            in.stats.frames_slept += frames;
            return;
        }
        // Woken for the event: MOD_RESUME first, at the host's clock, then the event.
        in.asleep = false;
        in.held_frames = 0;
        out->pauses.back().until = position;
        out->pauses.back().resumed = true;
        note(HostAction::kCall, MOD_RESUME, 0, 0, 0);
        module.Resume();
        if (in.values != nullptr) {
            in.values->AfterCall(OutputValues::Call::kResume, block, position, frames);
        }
    }
    // Everything due in this block is queued before it, and so is an event stamped at its end:
    // the module must keep that one for the next block. The patch's own events and those of
    // the feeders are merged in time order.
    bool pending = false;
    size_t fed = 0;
    if (record) {
        CarryHeldValues(in);
    }
    // Marks where this block's events begin in `queued`; those before it are the carried values.
    in.block_queued = in.queued.size();
    while (true) {
        const bool hasOwn = in.external < events.size() && events[in.external].time_stamp <= end;
        const bool hasFed = fed < in.pending.size() && in.pending[fed].time_stamp <= end;
        if (!hasOwn && !hasFed) {
            break;
        }
        // On equal stamps the instance's own event goes before a feeder's, which keeps the order
        // the same from run to run.
        const bool own =
            hasOwn && (!hasFed || events[in.external].time_stamp <= in.pending[fed].time_stamp);
        SeEvent event = own ? events[in.external++] : in.pending[fed++];
        // Remembers an event stamped at the block's end, which the module must still be holding
        // after the call; the idle check below relies on it.
        pending = pending || event.time_stamp == end;
        if (record) {
            in.queued.push_back(event);
        }
        // The copy in `queued` above keeps the session sample; the module gets the stamp on the
        // host's clock.
        event.time_stamp += settings.start_clock;
        note(HostAction::kEvent, event.event_type, EventPin(event), event.value1, event.time_stamp);
        // The note just above has added this event as the last action, but only when recording,
        // hence the same condition here.
        if (const PinInfo* input = record ? ValueInputOf(in.pins, event) : nullptr) {
            out->host_actions.back().value2 = event.value2;
            out->host_actions.back().kept_type = input->data_type;
        }
        module.AddEvent(event);
        ++in.stats.events_received;
    }
    // What remains is stamped after this block and waits for a later one.
    in.pending.erase(in.pending.begin(), in.pending.begin() + static_cast<std::ptrdiff_t>(fed));

    for (size_t k = 0; k < in.source_base.size(); ++k) {
        const float* base = in.source_base[k];
        in.source_now[k] = in.source_moves[k] ? base + position : base;
        const Engine::Instance* from = in.shared[k].from;
        if (record && from != nullptr && from->intact_block == block &&
            from->keep[in.shared[k].output] != 0) {
            const std::vector<float>& kept = from->out.outputs[in.shared[k].output];
            // The feeder has already recorded this block and its buffers passed the check, so the
            // last `frames` samples of its recording equal what the shared buffer holds. The
            // pointer is good for this block only: the recording may move as it grows.
            in.source_now[k] = kept.data() + kept.size() - frames;
        }
    }
    in.buffers->Prepare(offset, frames, in.source_now, record);
    // What a crash report tells of the block's inputs, in a child process that has a call
    // trace (a host in one process, a benchmark, keeps none).
    if (record && host::TracingCalls()) {
        if (in.value_inputs) {
            NoteValuesForBlock(in.pins, in.queued, position, end);
        } else {
            host::ForgetValuesSent();  // what NoteValuesForBlock does first
        }
        NoteAudioForBlock(*in.buffers, offset, frames, position);
    }
    // When recording, the list keeps earlier requests, and waking may have added some, so the
    // reports of this call are those from here on.
    const size_t firstRequest = module.requests.size();
    // Cleared before the call, so a sleep asked for in an earlier block does not count for this
    // one.
    in.asked_idle = false;
    note(HostAction::kBlock, 0, offset, frames, 0);
    // Asked exactly once for each process call, because it also counts the calls from which the
    // untimed ones are estimated. Both branches make the same call.
    if (in.timing.TimeNextCall()) {
        const auto started = std::chrono::steady_clock::now();
        module.Process(offset, frames);
        in.timing.Add(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    } else {
        module.Process(offset, frames);
    }
    if (in.values != nullptr && in.values->Watching()) {
        in.values->AfterCall(OutputValues::Call::kProcess, block, position, frames);
    }
    ++in.stats.calls;
    in.stats.frames_processed += frames;
    const auto context = [&]() {
        return BlockContext(in.setup.label, block, position, frames, offset);
    };
    if (record && in.buffers->Intact(offset, frames)) {
        // Lets the instances that read these outputs later in the same block use the recording in
        // place of a snapshot.
        in.intact_block = block;
    } else if (record) {
        in.buffers->Verify(offset, frames, position, context(), &out->integrity);
        // It may have written to a buffer it shares with its feeder: an instance fed by the same
        // output later in the block takes a snapshot instead of the feeder's copy, and a sleeping
        // feeder fills its held values in again.
        for (const Engine::Instance::Shared& shared : in.shared) {
            if (shared.from != nullptr) {
                shared.from->intact_block = SIZE_MAX;
                shared.from->held_frames = 0;
            }
        }
    }
    for (size_t p = 0; p < in.buffers->OutputCount(); ++p) {
        const float* samples = in.buffers->Output(p) + offset;
        // Kept without recording too: a sleeping instance fills its buffers with this last value.
        in.held[p] = samples[frames - 1];
        if (record && in.keep[p] != 0) {
            out->outputs[p].insert(out->outputs[p].end(), samples, samples + frames);
        }
    }

    // A status report may carry any sample of the piece it came from, up to the sample after
    // the piece's last frame. The host sees the block, not the pieces: a report stamped before
    // the block's start, or before a report that came earlier in the same call (whose piece
    // lies before), comes from no piece.
    const uint32_t blockStart = settings.start_clock + static_cast<uint32_t>(position);
    // Holds the latest stamp accepted so far, starting at the block's first sample; later reports
    // are measured against it, whichever pin they are for.
    uint32_t earliest = blockStart;
    for (size_t r = firstRequest; r < module.requests.size(); ++r) {
        const host::HostRequest& request = module.requests[r];
        if (request.opcode != HOST_SET_PIN_STATUS || request.phase != host::Phase::kProcess) {
            continue;
        }
        // Counted before the recording test, so the statistics are the same with and without a
        // record.
        ++in.stats.events_sent;
        if (!record) {
            continue;
        }
        const int64_t time = static_cast<uint32_t>(request.pointer - settings.start_clock);
        out->status_reports.push_back({request.index, request.value, time});
        // The signed difference orders stamps correctly across a wrap of the clock. In a block
        // starting at 256, stamps 300 and then 280 make the second 20 frames before an earlier
        // report, while a stamp of 250 is 6 frames before the block's start. A refused stamp does
        // not lower `earliest`.
        if (static_cast<int32_t>(request.pointer - earliest) >= 0) {
            earliest = request.pointer;
            continue;
        }
        const bool beforeBlock = static_cast<int32_t>(request.pointer - blockStart) < 0;
        const auto distance = static_cast<int64_t>(beforeBlock ? blockStart - request.pointer
                                                               : earliest - request.pointer);
        Note(&out->stamps, context() + ": pin " + std::to_string(request.index) + " status " +
                               std::to_string(request.value) + " reported for sample " +
                               std::to_string(request.pointer) + ", " + Grouped(distance) +
                               (distance == 1 ? " frame" : " frames") +
                               (beforeBlock ? " before the block's start"
                                            : " before an earlier report of the same call") +
                               "; a report carries a sample of the piece being processed");
    }

    // A module may queue events of its own, so 0 with none of the host's pending is an answer
    // the host cannot judge; 1 while one of the host's waits is wrong.
    if (pending && module.IsIdle()) {
        Note(&out->idle, context() + ": MOD_IS_IDLE answered 1 with an event queued");
    }
    // Sleep takes both the request in this block and an idle answer: a module with events still
    // queued is called again for the next block.
    if (settings.honour_sleep && in.asked_idle && module.IsIdle()) {
        in.asleep = true;
        in.held_frames = 0;  // its buffers hold this block's frames, not yet the held values
        if (record) {
            out->pauses.push_back(
                {position, end, -1, false, out->host_actions.size() + in.dropped.actions});
        }
    }
    if (!record) {
        module.requests.clear();  // keeps its capacity: the next block allocates nothing
    }
}

}  // namespace

// Runs each instance in order over the same block. The position and block number move on only
// afterwards, so that feeder and fed agree on the block, which the intact_block comparison needs.
// A block longer than the largest one announced would not fit the buffers.
void Engine::ProcessBlock(int32_t frames) {
    for (size_t index : order_) {
        Instance& in = *instances_[index];
        Name(&in);
        if (in.watch != nullptr) {
            in.watch->BlockBegins(position_);
        }
        ProcessInstance(in, settings_, block_, position_, frames);
    }
    position_ += frames;
    ++block_;
}

// Ends the session and completes the renderings. The destructor calls it too; a second call finds
// the modules gone and closes nothing twice. Read or take a rendering after this to have its
// requests.
void Engine::Close() {
    for (auto& owned : instances_) {
        Instance& in = *owned;
        if (in.module == nullptr || !in.module->Valid()) {
            continue;
        }
        for (SleepPause& pause : in.out.pauses) {
            // A pause still open lasts until the end of the session.
            pause.until = pause.until < 0 ? position_ : pause.until;
        }
        if (in.values != nullptr) {
            in.values->Finish();
        }
        in.out.requests = std::move(in.module->requests);
        // A vector moved from is in an unspecified state, so it is emptied before the module is
        // called once more.
        in.module->requests.clear();
        Name(&in);
        in.out.host_actions.push_back({HostAction::kCall,
                                       in.out.requests.size() + in.dropped.requests,
                                       in.module->host_clock, MOD_CLOSE, 0, 0, 0});
        in.module->Close();
        in.module.reset();
    }
    Name(nullptr);
    host::ForgetValuesSent();
}

}  // namespace modhost::engine
