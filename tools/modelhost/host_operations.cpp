// The model host's calls into an instance (MOD_OPEN, events, blocks, buffers, descriptions,
// queries), each checked against the documented answer and the model.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/hostlib/float_bits.h"
#include "tools/modelhost/model_host.h"
#include "tools/modelhost/model_host_instance.h"

namespace modelhost {

namespace {

// The converter describes two pins. A host pin count this large cannot be allocated (each pin
// is at least 8 bytes), so the framework falls back to the described pins.
constexpr int32_t kDescribedPins = 2;
// This is 268435455. Open compares with >, so this exact count still passes as allocatable.
constexpr int32_t kUnallocatablePins = 0x7FFFFFFF / 8;

}  // namespace

// Sends MOD_OPEN and brings the model to the state the module should now be in. The module's
// requests arrive while Dispatch is still running, and OnRequest answers them and sets the asked_
// flags that are checked afterwards.
void ModelHost::Open(int id) {
    Instance* instance = Find(id);
    if (instance == nullptr) {
        return;
    }
    // Has to be set before Dispatch: OnRequest decides by this field which requests are legal at
    // the moment.
    instance->call = Instance::Call::kOpen;
    instance->asked_clock = instance->asked_pins = false;
    const int32_t answer = Dispatch(*instance, MOD_OPEN, 0, 0, nullptr, 0.0F);
    instance->call = Instance::Call::kNone;
    if (answer != 0) {
        Fail(instance, "MOD_OPEN answered " + std::to_string(answer));
    }
    int32_t hostPins = 0;
    if (instance->with_callback) {
        if (!instance->asked_clock || !instance->asked_pins) {
            Fail(instance, "MOD_OPEN did not ask for the sample clock and the pin count");
        }
        hostPins = instance->host_pin_count;
    } else {
        // With a callback the model took its clock in OnRequest when the module asked. Without one
        // nobody can be asked, and the clock starts at 0.
        ModelAdoptClock(*instance, 0);
    }
    // A count of 0 or below gives 2 pins, 5 gives 5, and 300000000 falls back to 2.
    int32_t total = std::max(hostPins, kDescribedPins);
    if (hostPins > kUnallocatablePins) {
        total = kDescribedPins;
    }
    instance->opened = true;
    // At least two entries exist after this, which the status reports in OnRequest need, as they
    // read entry 0.
    instance->pin_status.assign(static_cast<size_t>(total), PIN_STATIC);
}

// Like Open, but the clock is the only request the module may make. The pin statuses and the
// opened flag are left as they are.
void ModelHost::Resume(int id) {
    Instance* instance = Find(id);
    if (instance == nullptr) {
        return;
    }
    instance->call = Instance::Call::kResume;
    instance->asked_clock = false;
    const int32_t answer = Dispatch(*instance, MOD_RESUME, 0, 0, nullptr, 0.0F);
    instance->call = Instance::Call::kNone;
    if (answer != 0) {
        Fail(instance, "MOD_RESUME answered " + std::to_string(answer));
    }
    if (instance->with_callback && !instance->asked_clock) {
        Fail(instance, "MOD_RESUME did not ask for the sample clock");
    }
    if (!instance->with_callback) {
        ModelAdoptClock(*instance, 0);
    }
}

// Adds one event to the module and the same one to the model, so both queues can be compared
// later. RunReentry calls this from inside a callback, so the Dispatch here may be nested in a
// running call.
void ModelHost::AddEvent(int id, uint32_t stamp, int32_t eventType, int32_t value1, int32_t value2,
                         int32_t pin) {
    Instance* instance = Find(id);
    if (instance == nullptr) {
        return;
    }
    // The host's record: its `next` is garbage that must be neither read nor written.
    SeEvent record{stamp,
                   eventType,
                   value1,
                   value2,
                   reinterpret_cast<void*>(static_cast<intptr_t>(pin)),
                   reinterpret_cast<SeEvent*>(static_cast<uintptr_t>(0xDEADBEE0U))};
    // For this event type the payload stands for a DeferredCall that the framework deletes, so a
    // pin number must not travel there as an address.
    if (eventType == EVENT_DEFERRED_CALL) {
        record.payload = nullptr;  // only AddDeferredCall hands in records
    }
    const SeEvent copy = record;
    const int32_t answer = Dispatch(*instance, MOD_ADD_EVENT, 0, 0, &record, 0.0F);
    if (answer != 0 || std::memcmp(&copy, &record, sizeof record) != 0) {
        Fail(instance, "MOD_ADD_EVENT answered nonzero or changed the host's record");
    }
    // Token -1 marks an event that calls no host function. Real tokens count from 0, so
    // OnDeferredCall cannot mistake this event for one of them.
    ModelAdd(*instance, {stamp, eventType, value1, value2, pin, -1});
}

// Covers three forms of the event: no record at all, a record whose function is null, and a record
// that calls back into the host. Only the last gets a token, by which OnDeferredCall checks the
// order of the calls.
void ModelHost::AddDeferredCall(int id, uint32_t stamp, Deferred kind) {
    Instance* instance = Find(id);
    if (instance == nullptr) {
        return;
    }
    int32_t token = -1;
    DeferredCall* call = nullptr;
    if (kind != Deferred::kNullRecord) {
        // Allocated with a single-object new: the framework deletes it.
        call = new DeferredCall{nullptr, nullptr};
        if (kind == Deferred::kWithFunction) {
            // The token is the index of its own entry in tokens_.
            token = static_cast<int32_t>(tokens_.size());
            tokens_.push_back({this, id, token});
            // The module keeps this address until the call is run, so entries of tokens_ must stay
            // in place when more are added.
            call->context = &tokens_.back();
            call->function = &ModelHost::DeferredFunction;
        }
    }
    SeEvent record{stamp, EVENT_DEFERRED_CALL, 0, 0, call, nullptr};
    Dispatch(*instance, MOD_ADD_EVENT, 0, 0, &record, 0.0F);
    ModelAdd(*instance, {stamp, EVENT_DEFERRED_CALL, 0, 0, 0, token});
}

// The model is left alone, because a null record must not queue anything.
void ModelHost::AddNullEvent(int id) {
    Instance* instance = Find(id);
    if (instance == nullptr) {
        return;
    }
    if (Dispatch(*instance, MOD_ADD_EVENT, 0, 0, nullptr, 0.0F) != 0) {
        Fail(instance, "MOD_ADD_EVENT with a null record answered nonzero");
    }
}

// Runs one block in the module, then lets the model catch up and compares the two. Callbacks
// during the block already move the model's clock and take events off its queue, so what is left
// afterwards is what the module did not report.
void ModelHost::Process(int id, int32_t offset, int32_t frames) {
    Instance* instance = Find(id);
    if (instance == nullptr) {
        return;
    }
    const uint32_t blockStart = instance->clock;
    instance->call = Instance::Call::kProcess;
    // The part of the block the model has still to run. A negative count is made 0 first, as the
    // conversion to unsigned would turn it into a huge one.
    instance->frames_left = frames > 0 ? static_cast<uint32_t>(frames) : 0;
    instance->slept = false;
    // This call goes round Dispatch, so it keeps the depth itself. While the depth is nonzero,
    // Close refuses the instance, which a callback might otherwise destroy under the running call.
    ++instance->depth;
    {
        RunningScope running(true);
        instance->descriptor->process_entry(instance->descriptor, offset, frames);
    }
    --instance->depth;
    instance->call = Instance::Call::kNone;
    if (frames <= 0) {
        // A block without frames must leave the clock alone, and the empty range passed below
        // makes a change to an output sample count as a violation.
        if (instance->clock != blockStart) {
            Fail(instance, "the model's clock moved in an ignored block");
        }
        CheckBuffers(*instance, offset, 0, false);
        return;
    }
    // Whatever was due inside the block must have been handled by now.
    const Step step = RunUntilObservable(*instance);
    if (step == Step::kObservable) {
        Fail(instance,
             "an event due at " + Number(instance->clock) + " was not handled inside its block");
        // The missed event is dropped and the clock set to the block's end, so that the next block
        // starts from a known place: a block of 64 frames from 1000 leaves it at 1064.
        instance->queue.pop_front();
        instance->clock = blockStart + static_cast<uint32_t>(frames);
    } else if (step == Step::kQueueEmpty) {
        // After an accepted sleep request frames_left is already 0, so the rest of the block is
        // not counted twice.
        instance->clock += instance->frames_left;
    }
    instance->frames_left = 0;
    // Output is expected only from an opened instance with both buffers bound. Otherwise the
    // output must stay as it was.
    const bool written = instance->opened && instance->input && instance->output;
    CheckBuffers(*instance, offset, frames, written);
}

// Compares the buffers with what a block may touch: the output only within [offset, offset +
// frames), the input not at all. Both are put back afterwards, so a violation is reported for the
// block that caused it and not again for later ones.
void ModelHost::CheckBuffers(Instance& instance, int32_t offset, int32_t frames, bool written) {
    if (instance.output) {
        host::GuardedBuffer& out = *instance.output;
        // Without expected output the range is empty, and a change at offset itself already counts
        // as outside.
        const int32_t end = written ? offset + frames : offset;
        if (written) {
            for (int32_t i = offset; i < end; ++i) {
                // One test finds both faults because an untouched frame still holds the sentinel,
                // which this check takes to be a NaN.
                if (std::isnan(out.At(i))) {
                    Fail(&instance, "output frame " + std::to_string(i) + " of block (" +
                                        std::to_string(offset) + ", " + std::to_string(frames) +
                                        ") is NaN or was not written");
                    // The first bad frame is enough; a silent block would otherwise give one
                    // report per frame.
                    break;
                }
            }
        }
        if (const auto changed = out.FirstChangedOutside(offset, end)) {
            // Samples of the leading guard count from -GuardedBuffer::kGuard.
            Fail(&instance, "output sample " + std::to_string(*changed) +
                                " changed outside block (" + std::to_string(offset) + ", " +
                                std::to_string(frames) + ")");
        }
        // Comes after both checks, since it wipes the evidence they read and prepares the next
        // block.
        out.FillSentinel();
    }
    if (instance.input) {
        const std::vector<float>& storage = instance.input->Storage();
        // Bytes are compared and not floats: a NaN in the input differs from itself, and -0.0
        // equals 0.0 although the bits changed.
        if (std::memcmp(storage.data(), instance.input_copy.data(),
                        instance.input_copy.size() * sizeof(float)) != 0) {
            Fail(&instance, "the module wrote into its input buffer");
            instance.input->Restore(instance.input_copy);
        }
    }
}

// Asks the module for the address of each pin's variable and stores the address of a new guarded
// buffer there. Pin 0 is the input and pin 1 the output.
void ModelHost::BindBuffers(int id, int32_t inputLength, int32_t outputLength) {
    Instance* instance = Find(id);
    if (instance == nullptr) {
        return;
    }
    std::unique_ptr<host::GuardedBuffer> buffers[2];
    const int32_t lengths[2] = {inputLength, outputLength};
    for (int32_t pin = 0; pin < 2; ++pin) {
        PinDescription record;
        // Zeroed so that a variable the module did not fill in shows up as null.
        std::memset(&record, 0, sizeof record);
        if (Dispatch(*instance, MOD_DESCRIBE_PIN, pin, 0, &record, 0.0F) != 1 ||
            record.variable == nullptr) {
            Fail(instance, "pin " + std::to_string(pin) + " names no variable");
            return;
        }
        // A length of 0 or below stores a null address, which leaves the pin without a buffer.
        float* address = nullptr;
        if (lengths[pin] > 0) {
            buffers[pin] = std::make_unique<host::GuardedBuffer>(lengths[pin]);
            address = buffers[pin]->Frames();
        }
        // The old buffer goes only after the module holds the new address.
        std::memcpy(record.variable, &address, sizeof address);
    }
    instance->input = std::move(buffers[0]);
    instance->output = std::move(buffers[1]);
    if (instance->input) {
        // CheckBuffers compares the whole storage with this copy, so whatever the host changes in
        // the input must be copied again.
        instance->input_copy = instance->input->Storage();
    } else {
        instance->input_copy.clear();
    }
}

// Gives the longest block that fits the bound buffers: 64 and 48 frames give 48, a single bound
// buffer gives its own length, and none gives 0.
int32_t ModelHost::BoundLength(int id) const {
    const Instance* instance = Find(id);
    if (instance == nullptr) {
        return 0;
    }
    int32_t length = 0;
    for (const auto* buffer : {instance->input.get(), instance->output.get()}) {
        if (buffer != nullptr) {
            length = length == 0 ? buffer->Size() : std::min(length, buffer->Size());
        }
    }
    return length;
}

// Repeats the pattern over the frames: three entries over eight frames give 0 1 2 0 1 2 0 1. The
// entries are bit patterns, so NaNs and denormals can be fed in as well.
void ModelHost::FillInput(int id, const std::vector<uint32_t>& pattern) {
    Instance* instance = Find(id);
    if (instance == nullptr || !instance->input || pattern.empty()) {
        return;
    }
    float* data = instance->input->Frames();
    for (int32_t i = 0; i < instance->input->Size(); ++i) {
        data[i] = host::FromBits(pattern[static_cast<size_t>(i) % pattern.size()]);
    }
    // Without a fresh copy CheckBuffers would blame the module for the host's own writing.
    instance->input_copy = instance->input->Storage();
}

void ModelHost::SetSampleRate(int id, float rate) {
    Instance* instance = Find(id);
    if (instance != nullptr && Dispatch(*instance, MOD_SET_SAMPLE_RATE, 0, 0, nullptr, rate) != 0) {
        Fail(instance, "MOD_SET_SAMPLE_RATE answered nonzero");
    }
}

void ModelHost::SetBlockSize(int id, int32_t size) {
    Instance* instance = Find(id);
    if (instance != nullptr &&
        Dispatch(*instance, MOD_SET_BLOCK_SIZE, 0, size, nullptr, 0.0F) != 0) {
        Fail(instance, "MOD_SET_BLOCK_SIZE answered nonzero");
    }
}

// Checks the answer for a pin that exists, for an index that does not, and for a null record. Only
// the first may be answered with 1 and may change the record.
void ModelHost::DescribePin(int id, int32_t index, bool nullRecord) {
    Instance* instance = Find(id);
    if (instance == nullptr) {
        return;
    }
    // The host's record is larger than the four fields; everything past them stays the host's.
    uint8_t record[sizeof(PinDescription) + 16];
    // A known filling makes stray writes visible in the comparisons with before.
    std::memset(record, 0xA5, sizeof record);
    uint8_t before[sizeof record];
    std::memcpy(before, record, sizeof record);
    const int32_t answer =
        Dispatch(*instance, MOD_DESCRIBE_PIN, index, 0, nullRecord ? nullptr : record, 0.0F);
    const bool exists = !nullRecord && (index == 0 || index == 1);
    if (answer != (exists ? 1 : 0)) {
        Fail(instance,
             "MOD_DESCRIBE_PIN " + std::to_string(index) + " answered " + std::to_string(answer));
        return;
    }
    if (!exists) {
        if (std::memcmp(before, record, sizeof record) != 0) {
            Fail(instance, "MOD_DESCRIBE_PIN wrote a record for a pin it does not have");
        }
        return;
    }
    PinDescription fields;
    // Copied out because a byte array need not have the alignment that the record's fields need.
    std::memcpy(&fields, record, sizeof fields);
    const char* name = index == 0 ? "Input(s)" : "OSC PITCH";
    // The name is tested for null before strcmp reads it. Bytes from 16 on must still hold the
    // filling.
    if (fields.variable == nullptr || fields.direction != (index == 0 ? PIN_IN : PIN_OUT) ||
        fields.data_type != DATA_AUDIO || fields.name == nullptr ||
        std::strcmp(fields.name, name) != 0 ||
        std::memcmp(before + 16, record + 16, sizeof record - 16) != 0) {
        Fail(instance, "MOD_DESCRIBE_PIN " + std::to_string(index) + " filled a wrong record");
    }
}

void ModelHost::DescribeModule(int id, bool nullRecord) {
    Instance* instance = Find(id);
    if (instance == nullptr) {
        return;
    }
    uint8_t record[sizeof(ModuleDescription) + 16];
    std::memset(record, 0x5A, sizeof record);
    const int32_t answer =
        Dispatch(*instance, MOD_DESCRIBE_MODULE, 0, 0, nullRecord ? nullptr : record, 0.0F);
    if (answer != (nullRecord ? 0 : 1)) {
        Fail(instance, "MOD_DESCRIBE_MODULE answered " + std::to_string(answer));
        return;
    }
    if (nullRecord) {
        return;
    }
    ModuleDescription fields;
    std::memcpy(&fields, record, sizeof fields);
    // Everything behind the described fields belongs to the host and must still read 0x5A.
    bool tailIntact = true;
    for (size_t i = sizeof fields; i < sizeof record; ++i) {
        tailIntact = tailIntact && record[i] == 0x5A;
    }
    if (fields.name == nullptr || std::strcmp(fields.name, "Dremo_Pulvane") != 0 ||
        fields.id == nullptr || std::strcmp(fields.id, "Pulvane_Dremo2003b") != 0 ||
        fields.about == nullptr || !tailIntact) {
        Fail(instance, "MOD_DESCRIBE_MODULE filled a wrong record");
    }
}

// The number is only passed on as an address, and nothing here reads through it. The expected
// answer is 0 whatever the opcode.
void ModelHost::Query(int id, int32_t opcode, uint32_t pointer) {
    Instance* instance = Find(id);
    if (instance == nullptr) {
        return;
    }
    void* opaque = reinterpret_cast<void*>(static_cast<uintptr_t>(pointer));
    if (Dispatch(*instance, opcode, 0, 0, opaque, 0.0F) != 0) {
        Fail(instance, "query " + std::to_string(opcode) + " answered nonzero");
    }
}

void ModelHost::UnknownOpcode(int id, int32_t opcode, int32_t index, int32_t value,
                              uint32_t pointer, float option) {
    Instance* instance = Find(id);
    // Known opcodes are skipped, since arbitrary arguments could make them act on the instance
    // behind the model's back. Thus -1 and MOD_LAST_OPCODE + 1 are sent, and 0 is not.
    if (instance == nullptr || (opcode >= 0 && opcode <= MOD_LAST_OPCODE)) {
        return;
    }
    void* opaque = reinterpret_cast<void*>(static_cast<uintptr_t>(pointer));
    if (Dispatch(*instance, opcode, index, value, opaque, option) != 0) {
        Fail(instance, "unknown opcode " + std::to_string(opcode) + " answered nonzero");
    }
}

void ModelHost::CheckIdle(int id) {
    Instance* instance = Find(id);
    if (instance == nullptr) {
        return;
    }
    const int32_t answer = Dispatch(*instance, MOD_IS_IDLE, 0, 0, nullptr, 0.0F);
    // The module must answer 1 exactly when the model's queue is empty, so this also shows whether
    // the two queues have drifted apart.
    if (answer != (instance->queue.empty() ? 1 : 0)) {
        Fail(instance, "MOD_IS_IDLE answered " + std::to_string(answer) + " with " +
                           std::to_string(instance->queue.size()) + " events queued");
    }
}

}  // namespace modelhost
