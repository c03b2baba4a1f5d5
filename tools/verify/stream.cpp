#include "tools/verify/stream.h"

#include "tools/verify/reference.h"

namespace verify {

namespace {

bool Differs(float a, float b) {
    return a < b || a > b;
}

}  // namespace

const char* SampleKindName(SampleKind kind) {
    switch (kind) {
        case SampleKind::kPattern:
            return "input";
        case SampleKind::kNaN:
            return "NaN input (must repeat the previous output)";
        case SampleKind::kCarrier:
            return "carrier input";
    }
    return "?";
}

void Stream::clear() {
    input.clear();
    expected.clear();
    kind.clear();
}

bool ChangeDetectionModel::Converts(uint32_t input) const {
    return Differs(FloatFromBits(input), last_input_);
}

bool ChangeDetectionModel::Next(uint32_t input, uint32_t* expected) {
    if (Converts(input)) {
        last_input_ = FloatFromBits(input);
        last_output_ = ReferenceOutputBits(input);
        output_known_ = true;
    }
    *expected = last_output_;
    return output_known_;
}

void StreamBuilder::Add(uint32_t pattern) {
    if (IsNaNBits(pattern) || !model_.Converts(pattern)) {
        EmitCarrier(pattern);
    }
    Emit(pattern, IsNaNBits(pattern) ? SampleKind::kNaN : SampleKind::kPattern);
}

void StreamBuilder::PadToBlocks(size_t blockFrames) {
    while (stream_.size() % blockFrames != 0) {
        EmitCarrier(0);
    }
}

void StreamBuilder::TakeStream(Stream* stream) {
    std::swap(*stream, stream_);
    stream_.clear();
}

void StreamBuilder::Emit(uint32_t input, SampleKind kind) {
    uint32_t expected = 0;
    model_.Next(input, &expected);  // every caller makes sure the output is known
    stream_.input.push_back(input);
    stream_.expected.push_back(expected);
    stream_.kind.push_back(kind);
}

void StreamBuilder::EmitCarrier(uint32_t next) {
    // Walk through [1, 2) in steps of 64 ulps, so that consecutive carriers give different
    // outputs (a NaN that wrongly became the last input then shows at the next carrier). Skip a
    // value that would not be converted or would make `next` equal.
    for (;;) {
        const uint32_t carrier = 0x3F800000U + ((carrier_step_++ * 64U) & 0x7FFFFFU);
        if (model_.Converts(carrier) && carrier != next) {
            Emit(carrier, SampleKind::kCarrier);
            return;
        }
    }
}

}  // namespace verify
