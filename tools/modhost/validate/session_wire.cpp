// A session and the module's pins as lines of numbers: a keyword, a count, the values.
#include "tools/modhost/validate/session_wire.h"

#include <cstring>
#include <sstream>

#include "tools/hostlib/float_bits.h"

namespace modhost {

namespace {

using host::Bits;

// Turns a session with its pins, a group of instances and a rendering into text and back, each
// writer paired with a reader that takes the same fields in the same order. Floats travel as the
// decimal number of their 32 bits, so nothing is rounded on the way. InstancesText wraps whole
// SessionText texts, each behind its length in bytes, and ReadInstances cuts them out again for
// ReadSession. The readers report malformed text with false and may by then have filled part of
// their output, so a caller has to drop it.
float FromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// An empty vector still writes its key and a zero, so the reader finds the section in its place.
// {1.0, 0.5} under "input" becomes "input 2 1065353216 1056964608".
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
    // The count is bounded before the resize: 2^26 floats take 256 MiB, so a damaged count fails
    // here instead of in a huge allocation.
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

// The order of the sections is the format: ReadSession expects the same keywords and fields in
// this sequence, so a field added here needs its reading at the same place there.
std::string SessionText(const std::vector<PinInfo>& pins, const RenderSpec& spec) {
    std::ostringstream out;
    out << "pins " << pins.size() << '\n';
    for (const PinInfo& pin : pins) {
        // The length stands before the name because a name may hold spaces, at which >> would
        // stop. Pin 0 of direction 1 and type 2, named "Cut Off", gives "0 1 2 7 Cut Off".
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
        // The payload is written as the number held in the pointer, without following it. A small
        // number kept there survives the trip; an address would mean nothing in the process that
        // reads it.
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

// Checks each keyword and bounds each count before a vector is sized by it.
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
        // Skips the one space after the length, so a name that itself begins with a space is read
        // from its first byte.
        in.ignore(1);
        pin.name.resize(length);
        // A name cut short sets the stream's fail bit, and the next >> then reports it.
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
    // ReadFloats has to come first in this condition, since it consumes the "input" section that
    // stands before "inputs".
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
        // The text holds no links between events; their order in the vector is what is kept.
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
    // Without the closing word, a last block of 512 cut to 51 would still read as a complete
    // session.
    return in >> word && word == "end";
}

// The main session's number stands in the head line, so "instances 1 3" means number 3 with one
// instance beside it. Each instance beside it has a "number" line of its own before its text.
std::string InstancesText(const std::vector<PinInfo>& pins, const Reducible& session) {
    // Each session's text with its length in front: a pin's name may hold any byte.
    std::string text = "instances " + std::to_string(session.beside.size()) + " " +
                       std::to_string(session.number) + "\n";
    const auto add = [&](const RenderSpec& spec) {
        const std::string one = SessionText(pins, spec);
        text += std::to_string(one.size()) + "\n" + one;
    };
    add(session.spec);
    for (const BesideInstance& beside : session.beside) {
        text += "number " + std::to_string(beside.number) + "\n";
        add(beside.spec);
    }
    return text + "end\n";
}

// Every session read overwrites pins, so those of the last one remain; InstancesText writes the
// same pins into each.
bool ReadInstances(const std::string& text, std::vector<PinInfo>* pins, Reducible* session) {
    std::istringstream in(text);
    std::string word;
    size_t count = 0;
    *session = Reducible();
    if (!(in >> word >> count >> session->number) || word != "instances" ||
        count > (size_t{1} << 20)) {
        return false;
    }
    const auto read = [&](RenderSpec* spec) {
        size_t length = 0;
        // No session inside can be longer than the whole text, so a damaged length is refused
        // before a string of that size is made.
        if (!(in >> length) || length > text.size()) {
            return false;
        }
        // Skips the line break after the length, so that the read begins at the session's first
        // byte.
        in.ignore(1);
        std::string one(length, '\0');
        return static_cast<bool>(in.read(&one[0], static_cast<std::streamsize>(length))) &&
               ReadSession(one, pins, spec);
    };
    if (!read(&session->spec)) {
        return false;
    }
    session->beside.resize(count);
    for (BesideInstance& beside : session->beside) {
        if (!(in >> word >> beside.number) || word != "number" || !read(&beside.spec)) {
            return false;
        }
    }
    return in >> word && word == "end";
}

// The sections here have no keywords and no closing word: a value is known by its position alone.
void WriteRendering(std::ostream& out, const Rendering& r) {
    out << r.outputs.size() << '\n';
    for (size_t p = 0; p < r.outputs.size(); ++p) {
        // An output without a label gets an empty line, so the reader can take one line for each
        // output. A label must therefore hold no line break.
        out << (p < r.output_labels.size() ? r.output_labels[p] : std::string()) << '\n'
            << r.outputs[p].size();
        for (float value : r.outputs[p]) {
            out << ' ' << Bits(value);
        }
        out << '\n';
    }
    out << r.status_reports.size();
    for (const std::vector<int64_t>& report : r.status_reports) {
        out << ' ' << report.size();
        for (int64_t field : report) {
            out << ' ' << field;
        }
    }
    out << '\n' << r.output_values.size();
    for (const PinValue& value : r.output_values) {
        out << ' ' << value.pin << ' ' << value.time << ' ' << value.value;
    }
    // The status requests, which a record's status columns are made of.
    size_t statuses = 0;
    // The number of status requests stands in front of them, so the requests are walked twice:
    // once to count, once to write.
    for (const host::HostRequest& request : r.requests) {
        statuses += request.opcode == HOST_SET_PIN_STATUS ? 1 : 0;
    }
    out << '\n' << statuses;
    for (const host::HostRequest& request : r.requests) {
        if (request.opcode == HOST_SET_PIN_STATUS) {
            out << ' ' << request.index << ' ' << request.value << ' ' << request.pointer;
        }
    }
    out << '\n';
}

bool ReadRendering(std::istream& in, Rendering* r) {
    size_t outputs = 0;
    if (!(in >> outputs) || outputs > 4096) {
        return false;
    }
    // Without skipping the line break after the count, the first getline would return an empty
    // label.
    in.ignore(1);
    r->outputs.assign(outputs, {});
    r->output_labels.assign(outputs, {});
    for (size_t p = 0; p < outputs; ++p) {
        size_t frames = 0;
        if (!std::getline(in, r->output_labels[p]) || !(in >> frames)) {
            return false;
        }
        r->outputs[p].resize(frames);
        for (float& value : r->outputs[p]) {
            uint32_t bits = 0;
            if (!(in >> bits)) {
                return false;
            }
            std::memcpy(&value, &bits, sizeof value);
        }
        // Moves past the line break behind the samples, so that the next getline starts at the
        // next label.
        in.ignore(1);
    }
    size_t reports = 0;
    if (!(in >> reports)) {
        return false;
    }
    r->status_reports.assign(reports, {});
    for (std::vector<int64_t>& report : r->status_reports) {
        size_t fields = 0;
        if (!(in >> fields) || fields > 16) {
            return false;
        }
        report.resize(fields);
        // These reads are not tested one by one: a failed stream stays failed, and the next count
        // that is read returns false.
        for (int64_t& field : report) {
            in >> field;
        }
    }
    size_t values = 0;
    if (!(in >> values)) {
        return false;
    }
    r->output_values.resize(values);
    for (PinValue& value : r->output_values) {
        in >> value.pin >> value.time >> value.value;
    }
    size_t statuses = 0;
    if (!(in >> statuses) || statuses > (size_t{1} << 26)) {
        return false;
    }
    // The writer keeps no other kind of request and leaves the opcode out, so it is put back here.
    // The fields that are not in the text stay zero or default.
    r->requests.assign(statuses,
                       host::HostRequest{HOST_SET_PIN_STATUS, 0, 0, 0, 0.0F, host::Phase(), 0, 0});
    for (host::HostRequest& request : r->requests) {
        in >> request.index >> request.value >> request.pointer;
    }
    // Catches a failure in the last loop, where the reads are not tested.
    return static_cast<bool>(in);
}

}  // namespace modhost
