/*
 * Turns a byte string into a run of calls on a ModelHost, whose checks then judge how the module
 * instances behave. Each step of Session takes one byte that selects an action, and the action
 * draws its arguments from the same ByteReader, so the bytes alone decide the run. One instance is
 * current at a time; Run replaces it when it is no longer alive, before the action uses it. Values
 * come partly from tables of edge cases and partly from raw bytes, and times are drawn relative to
 * the model's clock. Limits on steps, instances and frames keep a run short.
 */
#include "tools/modelhost/session.h"

#include <climits>
#include <cstring>
#include <vector>

#include "tools/hostlib/float_bits.h"

namespace modelhost {

namespace {

// Reads the input front to back; past its end every read answers 0, so that any input is a
// complete session.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return position_ >= size_; }
    // The position stops at the size, so reading on past the end stays in bounds and Empty stays
    // true.
    uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    // An entry that stands in a table several times comes up more often: 0 fills three of the
    // eleven places in kPins. An exhausted input picks the first entry, since its byte is 0.
    template <class T, size_t N>
    T Pick(const T (&table)[N]) {
        return table[Byte() % N];
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// The values where faults hide, mixed with raw ones by the callers.
constexpr int32_t kPins[] = {0, 0, 0, 1, 1, 2, 4, -1, 63, INT_MAX, INT_MIN};
constexpr int32_t kStatuses[] = {PIN_STATIC, PIN_ONE_CHANGE, PIN_STREAMING, PIN_STREAMING, 3,
                                 -1,         INT_MIN};
// Counts above what can be allocated make the framework fall back to the described pins; counts
// in between (a gigabyte of pins) are left out, they only test the machine's memory.
constexpr int32_t kHostPinCounts[] = {0, -1, INT_MIN, 1, 2, 2, 3, 5, 64, INT_MAX};
constexpr int32_t kBlockSizes[] = {0, -1, 1, 64, 1024, INT_MIN, INT_MAX};
constexpr int32_t kOtherEventTypes[] = {EVENT_DATA, 1, 4, -1, INT_MAX};
// Kept as bit patterns because a plain float literal can't choose a NaN's payload or make it
// signalling.
constexpr uint32_t kSampleBits[] = {
    0x00000000U,  // +0
    0x80000000U,  // -0
    0x00000001U,  // smallest denormal
    0x807FFFFFU,  // largest negative denormal
    0x00800000U,  // smallest normal
    0x7F800000U,  // +inf
    0xFF800000U,  // -inf
    0x7FC00000U,  // quiet NaN
    0x7F800001U,  // signalling NaN
    0xFFC12345U,  // negative NaN with payload
    0x7F7FFFFFU,  // largest float
    0x42C80000U,  // 100, the value Open presets
    0x3DCCCCCDU,  // 0.1
    0x322BCC77U,  // the time floor
    0xBF800000U,  // -1
};
constexpr uint32_t kRateBits[] = {0x00000000U, 0x80000000U, 0xBF800000U, 0x7FC00000U,
                                  0x7F800000U, 0xFF800000U, 0x472C4400U, 0x00000001U};

constexpr size_t kMaxSteps = 4096;
constexpr int kMaxInstances = 4;
constexpr int32_t kMaxBuffer = 1024;
// Caps the total work of a session on bound buffers, which the step limit alone would leave at up
// to kMaxBuffer frames a step.
constexpr uint32_t kMaxFramesWithBuffers = 1U << 18;

uint32_t Stamp(ByteReader& in, uint32_t clock) {
    switch (in.Byte() % 7) {
        case 0:
            return clock + in.Byte();  // soon
        case 1:
            return clock - 1U - in.Byte();  // in the past
        case 2:
            return in.U32();  // anywhere
        case 3:
            return clock + in.U16();  // later
        case 4:
            return clock;
        case 5:
            return 0xFFFFFFFFU - in.Byte();  // just before the wrap
        default:
            // Bytes 0 to 15 land at most 0x7FFFFFFF ahead of the clock, which the queue model
            // counts as future; byte 16 gives exactly 0x80000000, which it counts as past.
            return clock + 0x7FFFFFF0U + in.Byte();  // about half the range away
    }
}

// Chooses the clock the host will report, relative to where the model stands, so that opening and
// resuming meet gaps, steps back and wraps with events still queued.
uint32_t HostClock(ByteReader& in, uint32_t modelClock) {
    switch (in.Byte() % 5) {
        case 0:
            return modelClock;  // no gap
        case 1:
            return modelClock + in.U16();  // a pause
        case 2:
            return modelClock - in.Byte();  // the host went back
        case 3:
            return 0xFFFFFFFFU - in.U16();  // close to the wrap
        default:
            return in.U32();
    }
}

class Session {
public:
    Session(ModuleEntry entry, const uint8_t* data, size_t size, ViolationHandler onViolation)
        : in_(data, size), host_(entry, onViolation) {}

    void Run() {
        // An action may start on the last byte and run on zeros. The single byte 2 creates an
        // instance with a callback, then opens it at the model's clock with a host pin count of 0.
        for (size_t step = 0; step < kMaxSteps && !in_.Empty(); ++step) {
            const uint8_t op = in_.Byte();
            if (!host_.Alive(current_)) {
                const std::vector<int> living = host_.Living();
                // The oldest living instance takes over before a new one is made. The byte's low
                // bit decides about the callback here, and the same byte still selects the action
                // below.
                current_ = living.empty() ? host_.Create((op & 1) == 0) : living.front();
                if (current_ < 0) {
                    return;
                }
            }
            // Frequent actions own several of the 22 numbers: status events have two and blocks
            // three.
            Step(op % 22);
        }
    }

private:
    void Step(int action) {
        const int id = current_;
        switch (action) {
            case 0:
                if (host_.LivingCount() < kMaxInstances) {
                    const int created = host_.Create((in_.Byte() & 3) != 0);
                    // A failed creation keeps the previous instance current, so the session goes
                    // on with it.
                    current_ = created >= 0 ? created : current_;
                }
                break;
            case 1:
                host_.Close(id);
                break;
            case 2:
                // The clock and pin count must be in place before Open, because they are what the
                // host answers if the instance asks during that call.
                host_.SetHostClock(id, HostClock(in_, host_.ModelClock(id)));
                host_.SetHostPinCount(id, in_.Pick(kHostPinCounts));
                host_.Open(id);
                break;
            case 3:
            case 4:
                host_.AddEvent(id, Stamp(in_, host_.ModelClock(id)), EVENT_PIN_STATUS,
                               in_.Pick(kStatuses), in_.I32(), in_.Pick(kPins));
                break;
            case 5:
                host_.AddEvent(id, Stamp(in_, host_.ModelClock(id)), in_.Pick(kOtherEventTypes),
                               in_.I32(), in_.I32(), in_.I32());
                break;
            case 6: {
                const uint32_t stamp = Stamp(in_, host_.ModelClock(id));
                host_.AddDeferredCall(id, stamp, static_cast<ModelHost::Deferred>(in_.Byte() % 3));
                break;
            }
            case 7:
                host_.AddNullEvent(id);
                break;
            case 8:
            case 9:
            case 10:
                Process(id);
                break;
            case 11:
                host_.SetHostClock(id, HostClock(in_, host_.ModelClock(id)));
                host_.Resume(id);
                break;
            case 12: {
                const uint8_t choice = in_.Byte();
                host_.SetSampleRate(
                    id, host::FromBits((choice & 1) != 0 ? in_.Pick(kRateBits) : in_.U32()));
                break;
            }
            case 13:
                host_.SetBlockSize(id, (in_.Byte() & 1) != 0 ? in_.Pick(kBlockSizes) : in_.I32());
                break;
            case 14: {
                const uint8_t choice = in_.Byte();
                const int32_t index = (choice & 2) != 0 ? in_.Pick(kPins) : in_.I32();
                host_.DescribePin(id, index, (choice & 1) != 0);
                break;
            }
            case 15:
                host_.DescribeModule(id, (in_.Byte() & 1) != 0);
                break;
            case 16: {
                const int32_t opcode = (in_.Byte() & 1) != 0 ? MOD_QUERY_4 : MOD_QUERY_5;
                host_.Query(id, opcode, in_.U32());
                break;
            }
            case 17: {
                const uint8_t choice = in_.Byte();
                // An odd choice gives an opcode 1 to 128 above MOD_LAST_OPCODE: choice 1 gives the
                // first, choice 255 the last.
                const int32_t opcode =
                    (choice & 1) != 0 ? MOD_LAST_OPCODE + 1 + (choice >> 1) : in_.I32();
                host_.UnknownOpcode(id, opcode, in_.I32(), in_.I32(), in_.U32(),
                                    host::FromBits(in_.U32()));
                break;
            }
            case 18:
                host_.CheckIdle(id);
                break;
            case 19: {
                const uint8_t choice = in_.Byte();
                // One length serves both pins and each bit binds one of them, so a step can leave
                // either pin, both or neither with a buffer.
                const int32_t length = 1 + static_cast<int32_t>(in_.U16() % kMaxBuffer);
                host_.BindBuffers(id, (choice & 1) != 0 ? length : 0,
                                  (choice & 2) != 0 ? length : 0);
                break;
            }
            case 20: {
                // Holds one to eight patterns, never none, as FillInput repeats them over the
                // buffer.
                std::vector<uint32_t> pattern(1 + in_.Byte() % 8);
                for (uint32_t& bits : pattern) {
                    bits = (in_.Byte() & 1) != 0 ? in_.Pick(kSampleBits) : in_.U32();
                }
                host_.FillInput(id, pattern);
                break;
            }
            default:
                PlanReentry(id);
                break;
        }
    }

    // Draws a block that keeps the host's precondition: with buffers bound, a positive block lies
    // wholly inside them. Half of the choices give an ordinary length, the others zero, negative
    // and extreme ones.
    void Process(int id) {
        const int32_t bound = host_.BoundLength(id);
        int32_t frames = 0;
        int32_t offset = 0;
        switch (in_.Byte() % 6) {
            case 0:
                frames = 0;
                break;
            case 1:
                frames = (in_.Byte() & 1) != 0 ? -1 - in_.Byte() : INT_MIN;
                break;
            case 2:
                // A huge block is cheap while no buffer is bound: nothing is read or written.
                frames = bound == 0 ? static_cast<int32_t>(in_.U32() >> 1) | 1 : 1;
                break;
            default:
                // With buffers bound the length is 1 to bound, which the offset calculation below
                // relies on.
                frames = 1 + static_cast<int32_t>(in_.U16() % (bound > 0 ? bound : 4096));
                break;
        }
        if (bound > 0 && frames > 0) {
            // Tested before the block is added, so the total may pass the limit by less than one
            // block. After that, positive blocks on bound buffers are skipped while all other
            // actions go on.
            if (frames_with_buffers_ >= kMaxFramesWithBuffers) {
                return;
            }
            frames_with_buffers_ += static_cast<uint32_t>(frames);
            // The divisor is at least 1 because frames never exceeds bound here. With bound 100
            // and frames 40 the offset is 0 to 60, so the block ends at 100 at the latest.
            offset = static_cast<int32_t>(in_.U16() % static_cast<uint32_t>(bound - frames + 1));
        } else {
            offset = in_.I32();  // never used to reach a sample
        }
        host_.Process(id, offset, frames);
        // The host's time moves on with the block, wrapping like the sample clock. Blocks of zero
        // or negative length take no time, as the instance must ignore them.
        if (frames > 0) {
            host_.SetHostClock(id, host_.HostClock(id) + static_cast<uint32_t>(frames));
        }
    }

    void PlanReentry(int id) {
        const uint8_t choice = in_.Byte();
        // The low two bits give one to four events and the top bit asks for a close as well: 0x83
        // plans four events and a close.
        std::vector<PlannedEvent> planned(1 + choice % 4);
        for (PlannedEvent& event : planned) {
            // Ranges from -128 to 127, so about half of the stamps lie behind the clock at the
            // moment of the callback.
            event.delta = static_cast<int32_t>(in_.Byte()) - 128;
            event.event_type = (in_.Byte() & 3) != 0 ? EVENT_PIN_STATUS : EVENT_DATA;
            event.pin = in_.Pick(kPins);
            event.status = in_.Pick(kStatuses);
            event.value = in_.I32();
        }
        host_.PlanReentry(id, planned);
        if ((choice & 0x80) != 0) {
            // Picks the oldest living instance other than this one, as the callback runs inside a
            // call to this one. With no other instance alive, no close is planned.
            for (const int other : host_.Living()) {
                if (other != id) {
                    host_.PlanCloseFromCallback(id, other);
                    break;
                }
            }
        }
    }

    ByteReader in_;
    ModelHost host_;
    // Is -1 until the first step and may name a closed instance between steps; Run checks it
    // before each action.
    int current_ = -1;
    uint32_t frames_with_buffers_ = 0;
};

}  // namespace

// The data is read in place, not copied, so it must stay valid until the return. Instances still
// open at the end are closed when the session's host is destroyed, so the violation handler must
// still be usable then.
void RunSession(ModuleEntry entry, const uint8_t* data, size_t size, ViolationHandler onViolation) {
    Session session(entry, data, size, onViolation);
    session.Run();
}

}  // namespace modelhost
