// Binds a read patch to its modules' pins: each wire, input and recorded pin found and checked,
// the instances put in dependency order; and where a patch's library file is found.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "tools/hostlib/files.h"
#include "tools/modhost/commands/patch/patch_file.h"
#include "tools/modhost/commands/patch/patch_mistake.h"

namespace modhost {
namespace patch {

namespace {

// Words a pin as the file wrote it, for messages raised before the pin is resolved (afterwards
// `label` in BindPatch names it from its module's description). An index stands bare, a name is
// quoted: pin 3 of "osc", or pin "Pitch" of "osc". The instance name needs no Shown, as the reader
// has already held it to letters, digits, '_', '-' and '.'.
std::string DescribePinName(const PinName& name) {
    return (name.by_index ? "pin " + name.pin : "pin \"" + Shown(name.pin) + "\"") + " of \"" +
           name.instance + "\"";
}

}  // namespace

// Lengthens the described pins to the host's count by repeating the last one's direction and data
// type under a numbered name. With three described, the last named "In", and a host count of 5,
// pins 3 and 4 become "In #3" and "In #4". A host count at or below the described number leaves
// the list whole: nothing is cut.
std::vector<PinInfo> HostPins(const InstancePins& pins) {
    std::vector<PinInfo> kept = pins.described;
    if (kept.empty()) {
        return kept;  // no described pin to bind extra ones like
    }
    // A copy, not a reference: push_back below may move the vector's elements while the last pin
    // is still being read.
    const PinInfo last = kept.back();
    for (int32_t index = static_cast<int32_t>(kept.size()); index < pins.host_pin_count; ++index) {
        kept.push_back(
            {index, last.direction, last.data_type, last.name + " #" + std::to_string(index)});
    }
    return kept;
}

// `pins` must hold one entry for each of the patch's instances, in the same order, as one index
// serves both. The first mistake met ends the binding: `error` takes its path and message, and
// `bound` may then be partly filled, so use it only on true. Exceptions other than Mistake, such
// as a failed allocation, pass through to the caller.
bool BindPatch(const PatchFile& patch, const std::vector<InstancePins>& pins, BoundPatch* bound,
               PatchError* error) {
    try {
        *bound = BoundPatch();
        // Pin lists with the extra pins, by instance. The lambdas below hand out references into
        // them, so they must not change once filled.
        std::vector<std::vector<PinInfo>> kept;
        kept.reserve(pins.size());
        for (const InstancePins& instance : pins) {
            kept.push_back(HostPins(instance));
        }
        // Turns a pin as written into an instance and a pin index. An index may reach the extra
        // pins of HostPins, a name only the described ones. Each way out without a result goes
        // through Fail, which throws, so the lambda needs no return at its end.
        const auto find = [&](const PinName& name) {
            for (size_t i = 0; i < patch.instances.size(); ++i) {
                if (patch.instances[i].name != name.instance) {
                    continue;
                }
                const std::vector<PinInfo>& list = kept[i];
                if (name.by_index) {
                    // Only the upper end needs a check: the reader takes an index from digits or
                    // from the range 0 and up, so it is not negative here.
                    if (name.index >= static_cast<int32_t>(list.size())) {
                        Fail(name.path, DescribePinName(name) + ": the instance has " +
                                            std::to_string(list.size()) + " pins");
                    }
                    return PinRef{i, name.index};
                }
                std::vector<int32_t> matches;
                // Stops at the described pins, which fill the first places of `list` too: a
                // made-up name such as "In #3" must not be taken for a name of the module's.
                for (int32_t p = 0; p < static_cast<int32_t>(pins[i].described.size()); ++p) {
                    if (list[static_cast<size_t>(p)].name == name.pin) {
                        matches.push_back(p);
                    }
                }
                // Two pins of one name cannot be told apart by it, and taking the first would wire
                // the wrong one silently.
                if (matches.size() > 1) {
                    Fail(name.path, DescribePinName(name) + ": " + std::to_string(matches.size()) +
                                        " pins have that name; name it by index");
                }
                if (matches.empty()) {
                    std::string known;
                    for (const PinInfo& pin : pins[i].described) {
                        known += (known.empty() ? "" : ", ") + std::string("\"") + Shown(pin.name) +
                                 "\"";
                    }
                    Fail(name.path, DescribePinName(name) + ": no such pin (the instance has " +
                                        (known.empty() ? std::string("none") : known) + ")");
                }
                return PinRef{i, matches.front()};
            }
            Fail(name.path, "\"" + name.instance + "\" names no instance of the patch");
        };
        // Takes only references made by `find` or by walking `kept`: the indices are used
        // unchecked.
        const auto info = [&](const PinRef& ref) -> const PinInfo& {
            return kept[ref.instance][static_cast<size_t>(ref.pin)];
        };
        const auto label = [&](const PinRef& ref) {
            return PinLabel(info(ref)) + " of \"" + patch.instances[ref.instance].name + "\"";
        };

        // Who feeds each input: the JSON path of the wire or input that does.
        std::map<std::pair<size_t, int32_t>, std::string> fed;
        // emplace keeps the entry already there when the pin is taken, so place->second is still
        // the path of the earlier feeder. Wires and inputs share the one map: if /connections/0/to
        // feeds a pin and /inputs/2 names it as well, the input is refused and the wire is named
        // in the message.
        const auto feed = [&](const PinRef& to, const std::string& path) {
            const auto [place, fresh] = fed.emplace(std::make_pair(to.instance, to.pin), path);
            if (!fresh) {
                Fail(path, label(to) + " is fed twice (also by " + place->second + ")");
            }
        };
        // For each wire the checks run from the general to the particular and `feed` comes last,
        // so only a wire that passed them all claims its input.
        for (const ConnectionSpec& connection : patch.connections) {
            const PinRef from = find(connection.from);
            if (info(from).direction != PIN_OUT) {
                Fail(connection.from.path, label(from) + " is no output: a wire starts at one");
            }
            for (const PinName& name : connection.to) {
                const PinRef to = find(name);
                if (info(to).direction != PIN_IN) {
                    Fail(name.path, label(to) + " is no input: a wire ends at one");
                }
                // Only audio against not audio is compared: two different types that both carry
                // values pass this test.
                if ((info(from).data_type == DATA_AUDIO) != (info(to).data_type == DATA_AUDIO)) {
                    Fail(name.path, label(from) + " and " + label(to) +
                                        " do not match: one carries audio, the other values");
                }
                // Extra pins are those from described.size() on. With two described pins and a
                // host count of 4, an audio wire may end at pin 1 but not at 2 or 3. Extra pins of
                // the value types are let through.
                if (info(to).data_type == DATA_AUDIO &&
                    static_cast<size_t>(to.pin) >= pins[to.instance].described.size()) {
                    Fail(name.path, label(to) +
                                        " is an extra pin bound like an audio input: it shares "
                                        "that pin's buffer, so no wire can feed it of its own");
                }
                // The ordering below would stop on this too, as an instance waiting for itself,
                // but could only blame /connections as a whole; here the very pin is named.
                if (from.instance == to.instance) {
                    Fail(name.path, label(to) + " is fed by its own instance: a cycle");
                }
                feed(to, name.path);
                bound->wires.push_back({from, to});
            }
        }
        // `k` goes into the bound input along with the pin, so that its values and status can be
        // found again in patch.inputs.
        for (size_t k = 0; k < patch.inputs.size(); ++k) {
            const InputSpec& input = patch.inputs[k];
            const PinRef pin = find(input.pin);
            if (info(pin).direction != PIN_IN) {
                Fail(input.pin.path, label(pin) + " is no input");
            }
            feed(pin, input.path);
            bound->inputs.push_back({pin, k});
        }
        for (const RecordSpec& record : patch.record) {
            const PinRef pin = find(record.pin);
            // Compares resolved pins, not spellings: "osc:Out" and "osc:0" are the same pin twice
            // if Out is pin 0.
            if (std::find(bound->record.begin(), bound->record.end(), pin) != bound->record.end()) {
                Fail(record.pin.path, label(pin) + " is recorded twice");
            }
            bound->record.push_back(pin);
        }
        // The wires must all be bound by now, since they decide which outputs are left over. Those
        // come in instance order, then pin order, and include extra pins bound like an output.
        if (patch.record.empty()) {
            // Every output that feeds nothing: what the patch puts out.
            for (size_t i = 0; i < kept.size(); ++i) {
                for (const PinInfo& pin : kept[i]) {
                    const PinRef ref{i, pin.index};
                    const bool feeds =
                        std::any_of(bound->wires.begin(), bound->wires.end(),
                                    [&](const Wire& wire) { return wire.from == ref; });
                    if (pin.direction == PIN_OUT && !feeds) {
                        bound->record.push_back(ref);
                    }
                }
            }
        }

        // Each recorded pin's column, told apart from the others' and their status columns: the
        // columns looked up in name order (a patch may record a million pins).
        for (size_t k = 0; k < bound->record.size(); ++k) {
            const PinRef& pin = bound->record[k];
            // With a record list in the file, bound->record[k] comes from patch.record[k], one for
            // one. Without one the list is empty, the size test keeps the index from reaching into
            // it, and each column gets its default, such as "osc:Out".
            const bool given = k < patch.record.size() && !patch.record[k].column.empty();
            bound->columns.push_back(given ? patch.record[k].column
                                           : patch.instances[pin.instance].name + ":" +
                                                 info(pin).name);
        }
        const std::vector<std::string>& columns = bound->columns;
        std::vector<size_t> byName(columns.size());
        for (size_t k = 0; k < byName.size(); ++k) {
            byName[k] = k;
        }
        // Stable, so that equal columns stay in record order and the lower bound lands on the
        // earliest. Columns b, a, b sort to the indices 1, 0, 2, and looking up "b" gives 0.
        std::stable_sort(byName.begin(), byName.end(),
                         [&](size_t a, size_t b) { return columns[a] < columns[b]; });
        // The first recorded pin whose column is `name`, or none.
        const auto first = [&](const std::string& name) {
            const auto at = std::lower_bound(
                byName.begin(), byName.end(), name,
                [&](size_t k, const std::string& value) { return columns[k] < value; });
            // None is columns.size(), which is above every `k`, so the "earlier than k" tests
            // below fail for it without a case of their own.
            return at != byName.end() && columns[*at] == name ? *at : columns.size();
        };
        const std::string status = " status";
        // Each column is held only against earlier ones, so a clash is reported at the later of
        // the two, whichever way round they stand. After "gain", the column "gain status" is
        // caught through `named`; after "gain status", the column "gain" is caught through
        // `statusOf`.
        for (size_t k = 0; k < columns.size(); ++k) {
            const std::string& column = columns[k];
            // Strictly longer than the suffix: a column that is just " status" would otherwise be
            // looked up as the status of an empty name.
            const bool statusLike =
                column.size() > status.size() &&
                column.compare(column.size() - status.size(), status.size(), status) == 0;
            const size_t same = first(column);
            const size_t statusOf = first(column + status);
            const size_t named = statusLike ? first(column.substr(0, column.size() - status.size()))
                                            : columns.size();
            // An earlier pin is named by its place in the file if it has one, else by its label,
            // as pins recorded by default have no entry there.
            const auto who = [&](size_t j) {
                return j < patch.record.size() ? patch.record[j].path : label(bound->record[j]);
            };
            std::string clash;
            if (same < k) {
                clash = ", which " + who(same) + " has already";
            } else if (statusOf < k) {
                clash = ", whose status column is the column of " + who(statusOf);
            } else if (named < k) {
                clash = ", the status column of " + who(named);
            } else {
                continue;
            }
            const PinRef& pin = bound->record[k];
            const bool given = k < patch.record.size() && !patch.record[k].column.empty();
            // Points at the nearest thing the user can edit: the column as given, else the record
            // entry, else the instance, when the pin is recorded by default.
            Fail(given                     ? patch.record[k].path + "/column"
                 : k < patch.record.size() ? patch.record[k].path
                                           : patch.instances[pin.instance].path,
                 label(pin) + " is recorded as the column \"" + Shown(column) + "\"" + clash +
                     "; name the columns apart with \"column\"");
        }

        // Dependency order (Kahn's): of the instances whose feeders have all run, the first in
        // the file runs next.
        const size_t count = patch.instances.size();
        // Sets, so that several wires between the same two instances count as one feeder.
        std::vector<std::set<size_t>> feeders(count);
        for (const Wire& wire : bound->wires) {
            feeders[wire.to.instance].insert(wire.from.instance);
        }
        std::vector<bool> placed(count, false);
        while (bound->order.size() < count) {
            size_t next = count;
            // The search starts again from the first instance in each round, which lets file order
            // settle ties. With a, b and c in the file and a wire from c to a, b is placed first,
            // then c, then a: the order is 1, 2, 0.
            for (size_t i = 0; i < count && next == count; ++i) {
                const bool ready = !placed[i] && std::all_of(feeders[i].begin(), feeders[i].end(),
                                                             [&](size_t f) { return placed[f]; });
                if (ready) {
                    next = i;
                }
            }
            if (next == count) {
                // Every instance left waits for another: walk back along feeders until one
                // repeats, and name that cycle.
                size_t at = 0;
                // Stops within the list, as fewer than `count` instances are placed.
                while (placed[at]) {
                    ++at;
                }
                std::vector<size_t> walk;
                // An instance left over has at least one feeder left over, or it would have been
                // ready. So the inner loop finds a step to take each time, and with a finite
                // number of instances the walk must come back to one it has seen.
                while (std::find(walk.begin(), walk.end(), at) == walk.end()) {
                    walk.push_back(at);
                    for (size_t f : feeders[at]) {
                        if (!placed[f]) {
                            at = f;
                            break;
                        }
                    }
                }
                std::string cycle = patch.instances[at].name;
                // Starts at the first visit to the repeated instance, since what the walk passed
                // before it only hangs on the cycle. If the walk went d, b, c and came back to b,
                // the text is "b <- c <- b", each instance followed by one that feeds it.
                for (auto it = std::find(walk.begin(), walk.end(), at); it != walk.end(); ++it) {
                    const size_t feeder = it + 1 == walk.end() ? at : *(it + 1);
                    cycle += " <- " + patch.instances[feeder].name;
                }
                Fail("/connections", "the wires make a cycle (" + cycle +
                                         "): every instance must run after the ones feeding it");
            }
            placed[next] = true;
            bound->order.push_back(next);
        }
        return true;
    } catch (const Mistake& mistake) {
        *error = {mistake.path, mistake.message};
        return false;
    }
}

// Lists the places a library may lie in, takes the first that is a file, and otherwise explains
// what was looked at. `name` must not be empty, as `join` reads its first character; CheckedText
// sees to that for a name from a patch. Only one of `path` and `error` is written.
bool ResolveLibrary(const std::string& name, const std::string& patchFolder,
                    const std::vector<std::string>& libraryFolders,
                    const std::string& programFolder, const std::string& extension,
                    std::string* path, std::string* error) {
    const auto join = [](const std::string& folder, const std::string& file) {
        // A ':' in second place is a drive letter, as in "C:/mods/Gain.dll". With an empty folder
        // the name stays relative to the current directory.
        if (folder.empty() || file.front() == '/' || (file.size() > 1 && file[1] == ':')) {
            return file;  // absolute, or nothing to put before it
        }
        return folder + "/" + file;
    };
    const size_t slash = name.find_last_of("/\\");
    // Only the last part of the name decides about the extension, so "../v1.2/Gain" has none in
    // spite of the dot in its folder. Either slash ends a folder.
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const bool hasExtension = base.find('.') != std::string::npos;
    std::vector<std::string> places;
    // A name with a dot is a file name, tried as it stands and only from the patch's folder. One
    // without gets the extension and is tried in the patch's folder, the library folders in the
    // order given and the program's folder: the earlier place wins.
    if (hasExtension) {
        places.push_back(join(patchFolder, name));
    } else {
        places.push_back(join(patchFolder, name + extension));
        for (const std::string& folder : libraryFolders) {
            places.push_back(join(folder, name + extension));
        }
        places.push_back(join(programFolder, name + extension));
    }
    // A folder of the right name does not end the search: a file in a later place is still taken.
    for (const std::string& place : places) {
        if (host::KindOfPath(place) == host::PathKind::kFile) {
            *path = place;
            return true;
        }
    }
    // Such a name has a single place, so the message can say outright what is there instead of
    // listing where it looked.
    if (hasExtension && host::KindOfPath(places[0]) == host::PathKind::kDirectory) {
        *error =
            "library \"" + Shown(name) + "\": " + places[0] + " is a folder, not a library file";
        return false;
    }
    // Each place once: an absolute name is the same place in every folder. Paths are shown
    // whole, as every message shows them, however long.
    std::string looked;
    std::string folders;  // places that are folders ("Gain.so/", built wrong or unpacked)
    int folderCount = 0;
    for (size_t k = 0; k < places.size(); ++k) {
        // Searches only the places before `k`; the end of that range, which is `k` itself, means
        // that none of them is the same.
        if (std::find(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(k), places[k]) ==
            places.begin() + static_cast<std::ptrdiff_t>(k)) {
            looked += (looked.empty() ? "" : ", ") + places[k];
            if (host::KindOfPath(places[k]) == host::PathKind::kDirectory) {
                folders += (folders.empty() ? "" : ", ") + places[k];
                ++folderCount;
            }
        }
    }
    *error = "library \"" + Shown(name) + "\" not found (looked for " + looked + ")";
    if (!folders.empty()) {
        *error += "; " + folders + (folderCount == 1 ? " is a folder" : " are folders") +
                  ", not a library file";
    }
    // A name without an extension is a library name, whatever lies under the name itself.
    const std::string itself = join(patchFolder, name);
    // For "Gain" with the extension ".so", a folder or file called just "Gain" beside the patch
    // was not looked at above, and the user may well wonder why.
    if (!hasExtension && host::KindOfPath(itself) != host::PathKind::kMissing) {
        *error += "; " + itself + " itself is " +
                  (host::KindOfPath(itself) == host::PathKind::kDirectory ? "a folder"
                                                                          : "no library file") +
                  ", and a name without an extension gets " + extension;
    }
    return false;
}

}  // namespace patch
}  // namespace modhost
