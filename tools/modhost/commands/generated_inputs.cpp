// Audio inputs given as a generator: recognised among --input lists, parsed, and made as long
// as the session.
#include "tools/modhost/commands/generated_inputs.h"

#include <cctype>

namespace modhost {

bool IsGeneratorList(const std::string& list) {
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
    const double rate = plan->spec.sample_rate;
    for (const auto& [position, signal] : plan->generated) {
        std::vector<float>& samples = plan->spec.pin_inputs[position];
        samples.reserve(static_cast<size_t>(frames));
        for (auto frame = static_cast<int64_t>(samples.size()); frame < frames; ++frame) {
            samples.push_back(engine::SignalSample(signal, rate, frame));
        }
    }
    for (std::vector<float>& samples : plan->spec.pin_inputs) {
        samples.resize(static_cast<size_t>(frames), samples.empty() ? 0.0F : samples.back());
    }
}

}  // namespace modhost
