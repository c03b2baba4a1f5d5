// A session and the module's pins as lines of numbers: a keyword, a count, the values.
#include "tools/modhost/validate/session_wire.h"

#include <cstring>
#include <sstream>

#include "tools/hostlib/float_bits.h"

namespace modhost {

namespace {

using host::Bits;

float FromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void WriteFloats(std::ostringstream& out, const char* key, const std::vector<float>& values) {
    out << key << ' ' << values.size();
    for (float value : values) {
        out << ' ' << Bits(value);
    }
    out << '\n';
}

bool ReadFloats(std::istringstream& in, const char* key, std::vector<float>* values) {
    std::string word;
    size_t count = 0;
    if (!(in >> word >> count) || word != key || count > (size_t{1} << 26)) {
        return false;
    }
    values->resize(count);
    for (float& value : *values) {
        uint32_t bits = 0;
        if (!(in >> bits)) {
            return false;
        }
        value = FromBits(bits);
    }
    return true;
}

}  // namespace

std::string SessionText(const std::vector<PinInfo>& pins, const RenderSpec& spec) {
    std::ostringstream out;
    out << "pins " << pins.size() << '\n';
    for (const PinInfo& pin : pins) {
        out << pin.index << ' ' << pin.direction << ' ' << pin.data_type << ' ' << pin.name.size()
            << ' ' << pin.name << '\n';
    }
    out << "settings " << Bits(spec.sample_rate) << ' ' << spec.block_size << ' '
        << spec.start_clock << ' ' << spec.host_pin_count << ' ' << spec.buffer_offset << ' '
        << (spec.store_delivered ? 1 : 0) << ' ' << (spec.honour_sleep ? 1 : 0) << '\n';
    WriteFloats(out, "input", spec.input);
    out << "inputs " << spec.pin_inputs.size() << '\n';
    for (const std::vector<float>& input : spec.pin_inputs) {
        WriteFloats(out, "samples", input);
    }
    out << "events " << spec.events.size() << '\n';
    for (const SeEvent& e : spec.events) {
        out << e.time_stamp << ' ' << e.event_type << ' ' << e.value1 << ' ' << e.value2 << ' '
            << reinterpret_cast<intptr_t>(e.payload) << '\n';
    }
    out << "blocks " << spec.blocks.size();
    for (int32_t block : spec.blocks) {
        out << ' ' << block;
    }
    out << "\nend\n";  // a text cut short is told from a shorter session
    return out.str();
}

bool ReadSession(const std::string& text, std::vector<PinInfo>* pins, RenderSpec* spec) {
    std::istringstream in(text);
    std::string word;
    size_t count = 0;
    if (!(in >> word >> count) || word != "pins" || count > size_t{kMaxPins}) {
        return false;
    }
    pins->assign(count, PinInfo{});
    for (PinInfo& pin : *pins) {
        size_t length = 0;
        if (!(in >> pin.index >> pin.direction >> pin.data_type >> length) || length > 4096) {
            return false;
        }
        in.ignore(1);
        pin.name.resize(length);
        in.read(&pin.name[0], static_cast<std::streamsize>(length));
    }
    uint32_t rate = 0;
    int stored = 0;
    int honoured = 0;
    *spec = RenderSpec();
    if (!(in >> word >> rate >> spec->block_size >> spec->start_clock >> spec->host_pin_count >>
          spec->buffer_offset >> stored >> honoured) ||
        word != "settings") {
        return false;
    }
    spec->sample_rate = FromBits(rate);
    spec->store_delivered = stored != 0;
    spec->honour_sleep = honoured != 0;
    if (!ReadFloats(in, "input", &spec->input) || !(in >> word >> count) || word != "inputs" ||
        count > size_t{kMaxPins}) {
        return false;
    }
    spec->pin_inputs.resize(count);
    for (std::vector<float>& input : spec->pin_inputs) {
        if (!ReadFloats(in, "samples", &input)) {
            return false;
        }
    }
    if (!(in >> word >> count) || word != "events" || count > (size_t{1} << 24)) {
        return false;
    }
    spec->events.resize(count);
    for (SeEvent& e : spec->events) {
        intptr_t pin = 0;
        if (!(in >> e.time_stamp >> e.event_type >> e.value1 >> e.value2 >> pin)) {
            return false;
        }
        e.payload = reinterpret_cast<void*>(pin);
        e.next = nullptr;
    }
    if (!(in >> word >> count) || word != "blocks" || count > (size_t{1} << 26)) {
        return false;
    }
    spec->blocks.resize(count);
    for (int32_t& block : spec->blocks) {
        if (!(in >> block)) {
            return false;
        }
    }
    return in >> word && word == "end";
}

}  // namespace modhost
