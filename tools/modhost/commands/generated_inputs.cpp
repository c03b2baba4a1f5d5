// Audio inputs given as a generator: recognised among --input lists, parsed, and made as long
// as the session.
#include "tools/modhost/commands/generated_inputs.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace modhost {

bool IsGeneratorList(const std::string& list) {
    // Without a comma the whole list is taken. "square:100" starts with a letter and may be a
    // generator, "0.5,1" does not, and ",1" gives an empty first value, which is ruled out before
    // its first character is read.
    const std::string first = list.substr(0, list.find(','));
    if (first.empty() || std::isalpha(static_cast<unsigned char>(first[0])) == 0) {
        return false;
    }
    for (const char* word : {"nan", "NaN", "NAN", "inf", "Inf", "true", "false"}) {
        if (first == word) {
            return false;
        }
    }
    return true;
}

bool ParseInputSignal(const PinValues& values, const PinInfo* pin, bool audio, double sampleRate,
                      engine::Signal* signal, std::string* why) {
    if (pin != nullptr && !audio) {
        *why = "a generator feeds an audio input, and " + PinLabel(*pin) +
               " takes values: give them as integers";
        return false;
    }
    return engine::ParseGenerator(values.signal, sampleRate, signal, why);
}

std::string NoLengthForSignal(const PinValues& values) {
    // An empty origin selects the command line's wording, with --input and --frames; otherwise the
    // message starts with the origin and names the patch's keys.
    if (values.origin.empty()) {
        return "--input " + (values.pin.empty() ? "" : values.pin + "=") + values.signal +
               ": a generated input has no length of its own: give --frames, or values to "
               "another input";
    }
    return values.origin +
           ": a generated input has no length of its own: give the patch's \"frames\" or "
           "\"seconds\", or values to another input of the instance";
}

void ExtendInputs(SessionPlan* plan, int64_t frames) {
    if (plan->compact) {
        return;
    }
    const double rate = plan->spec.sample_rate;
    for (const auto& [position, signal] : plan->generated) {
        std::vector<float>& samples = plan->spec.pin_inputs[position];
        samples.reserve(static_cast<size_t>(frames));
        // Samples already there are kept and the signal goes on at the frame equal to the present
        // size, so lengthening in two steps gives the same values as in one.
        for (auto frame = static_cast<int64_t>(samples.size()); frame < frames; ++frame) {
            samples.push_back(engine::SignalSample(signal, rate, frame));
        }
    }
    for (std::vector<float>& samples : plan->spec.pin_inputs) {
        // Generated inputs are long enough by now and get no held value. For others, 1, 2 with 5
        // frames becomes 1, 2, 2, 2, 2, and a longer list is cut to the session.
        samples.resize(static_cast<size_t>(frames), samples.empty() ? 0.0F : samples.back());
    }
}

namespace {

const engine::Signal* SignalOf(const SessionPlan& plan, size_t k) {
    for (const auto& [position, signal] : plan.generated) {
        if (position == k) {
            return &signal;
        }
    }
    return nullptr;
}

}  // namespace

int64_t InputRows(const SessionPlan& plan, size_t k) {
    const io::Column* file = k < plan.input_rows.size() ? plan.input_rows[k][0].get() : nullptr;
    return file != nullptr ? file->Rows() : static_cast<int64_t>(plan.spec.pin_inputs[k].size());
}

float InputSample(const SessionPlan& plan, size_t k, int64_t frame, InputReader reader) {
    const std::vector<float>& values = plan.spec.pin_inputs[k];
    if (!plan.compact) {
        return values[static_cast<size_t>(frame)];
    }
    if (const engine::Signal* signal = SignalOf(plan, k)) {
        return engine::SignalSample(*signal, plan.spec.sample_rate, frame);
    }
    const int64_t rows = InputRows(plan, k);
    // Without this case the clamp below would ask for row -1.
    if (rows == 0) {
        return 0.0F;
    }
    // With a hold of 4 and 3 rows, frame 9 reads row 2; frame 50 would be row 12 and is held at
    // row 2, the last.
    const int64_t row = std::min<int64_t>(frame / plan.input_hold[k], rows - 1);
    const io::Column* file =
        k < plan.input_rows.size() ? plan.input_rows[k][reader].get() : nullptr;
    return file != nullptr ? file->Sample(row) : values[static_cast<size_t>(row)];
}

int64_t NextChangeOf(const SessionPlan& plan, size_t k, int64_t frame) {
    if (!plan.compact || SignalOf(plan, k) != nullptr) {
        return frame + 1;
    }
    const int64_t hold = plan.input_hold[k];
    const int64_t boundary = (frame / hold + 1) * hold;  // the next value's first frame
    const int64_t rows = InputRows(plan, k);
    // With a hold of 4 and 3 rows, frame 5 gives 8. From frame 9 the boundary 12 would need a
    // fourth value, so the last one holds to the session's end, or without limit when no length is
    // set.
    return boundary / hold < rows ? boundary : plan.frames > 0 ? plan.frames : INT64_MAX;
}

void InputBlock(const SessionPlan& plan, size_t k, int64_t begin, int32_t frames, float* out,
                InputReader reader) {
    const std::vector<float>& values = plan.spec.pin_inputs[k];
    const engine::Signal* signal = plan.compact ? SignalOf(plan, k) : nullptr;
    if (!plan.compact) {
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(begin), frames, out);
        return;
    }
    for (int32_t i = 0; i < frames;) {
        const int64_t frame = begin + i;
        if (signal != nullptr) {
            out[i++] = engine::SignalSample(*signal, plan.spec.sample_rate, frame);
            continue;
        }
        // A held value's run of frames at once.
        const int64_t until = std::min<int64_t>(NextChangeOf(plan, k, frame), begin + frames);
        // Offsets in out count from begin. With a hold of 4 and values enough, 8 frames from frame
        // 6 are filled as 6 to 7, 8 to 11 and 12 to 13.
        std::fill(out + i, out + (until - begin), InputSample(plan, k, frame, reader));
        i = static_cast<int32_t>(until - begin);
    }
}

// The plan is kept by reference and must outlive this object. The buffers keep the size given
// here, so no block may be longer than largestBlock.
InputBlocks::InputBlocks(const SessionPlan& plan, int32_t largestBlock)
    : plan_(plan),
      buffers_(plan.inputs.size(), std::vector<float>(static_cast<size_t>(largestBlock))),
      settled_(plan.inputs.size(), 0) {}

const float* InputBlocks::Block(size_t k, int64_t begin, int32_t frames) {
    std::vector<float>& buffer = buffers_[k];
    if (settled_[k] != 0) {
        return buffer.data();
    }
    if (plan_.compact && SignalOf(plan_, k) == nullptr &&
        NextChangeOf(plan_, k, begin) >= std::max<int64_t>(plan_.frames, begin + 1) &&
        NextChangeOf(plan_, k, begin) != begin + 1) {
        // The whole buffer is filled, not just this block's frames, because a later, longer block
        // returns at the top without writing. In a session of 1000 frames with three values held
        // 100 frames each, the block at 200 settles the input.
        std::fill(buffer.begin(), buffer.end(), InputSample(plan_, k, begin));
        settled_[k] = 1;
        return buffer.data();
    }
    InputBlock(plan_, k, begin, frames, buffer.data());
    return buffer.data();
}

}  // namespace modhost
