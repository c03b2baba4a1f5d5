// The input stream that the verifier sends to a module, and the outputs it expects back.
//
// The module converts only an input that differs from its last input (x < last or x > last):
// equal values (+0 and −0 too) and NaNs repeat the previous output. ChangeDetectionModel follows
// those rules with the reference conversion. StreamBuilder turns a list of patterns into a
// stream in which every pattern is really tested:
//   - a pattern equal to the last input (−0 after +0, 100.0 right after open) gets a carrier
//     sample before it, so that it is converted;
//   - every NaN gets a carrier before it, so that each NaN must repeat the output of a different
//     ordinary input (finite, and unlike the output that a converted NaN would give).
// Carriers are distinct ordinary inputs in [1, 2) whose outputs differ from one carrier to the
// next, checked like any other sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace verify {

enum class SampleKind : uint8_t { kPattern, kNaN, kCarrier };

const char* SampleKindName(SampleKind kind);

struct Stream {
    std::vector<uint32_t> input;
    std::vector<uint32_t> expected;
    std::vector<SampleKind> kind;
    size_t size() const { return input.size(); }
    void clear();
};

// What a freshly opened, streaming instance outputs for each input in turn.
class ChangeDetectionModel {
public:
    // Whether `input` would be converted now.
    bool Converts(uint32_t input) const;
    // The expected output of the next input; false when it repeats an output that is not known
    // (an input of OPEN_VALUE or a NaN directly after open).
    bool Next(uint32_t input, uint32_t* expected);
    bool OutputKnown() const { return output_known_; }

private:
    float last_input_ = 100.0F;  // OPEN_VALUE
    uint32_t last_output_ = 0;
    bool output_known_ = false;
};

class StreamBuilder {
public:
    void Add(uint32_t pattern);
    // Fills the stream up to a whole number of blocks with carriers.
    void PadToBlocks(size_t blockFrames);
    // Hands over the samples built so far; the change-detection state carries on.
    void TakeStream(Stream* stream);

private:
    void Emit(uint32_t input, SampleKind kind);
    void EmitCarrier(uint32_t next);
    ChangeDetectionModel model_;
    Stream stream_;
    uint32_t carrier_step_ = 0;
};

}  // namespace verify
