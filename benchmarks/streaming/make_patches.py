#!/usr/bin/env python3
"""Writes the patch files that measure modhost's memory on long and wide sessions.

    make_patches.py FOLDER

gain-chain.json: 300 chained Gain instances, every output recorded, 2^20 frames (a WAV output of
1.26 GB). sleeping-converters.json: 1000 converters with static inputs, the last of them driving
one oscillator, 60 s at 44.1 kHz in blocks of 256, only osc:Out recorded. long-static.json:
one converter whose static input is given 8.38 million values alternating 0 and 1, each held
one frame (a 16 MiB patch file). Run each as
`/usr/bin/time -v modhost patch FILE --output OUT` and read "Maximum resident set size"; the
libraries are looked for beside modhost.
"""
import json
import os
import sys


def gain_chain(count=300, frames=1 << 20):
    instances = [{"name": f"g{k}", "library": "Gain"} for k in range(count)]
    connections = [{"from": f"g{k}:Out", "to": f"g{k + 1}:In"} for k in range(count - 1)]
    return {"frames": frames, "block": 256, "instances": instances,
            "connections": connections,
            "inputs": [{"pin": "g0:In", "signal": "sine:440,0.5"}],
            "record": [f"g{k}:Out" for k in range(count)]}


def sleeping_converters(count=1000, seconds=60):
    instances = [{"name": f"c{k}", "library": "Module"} for k in range(count)]
    instances.append({"name": "osc", "library": "Oscillator"})
    inputs = [{"pin": f"c{k}:0", "values": [0.5], "status": "static"} for k in range(count)]
    inputs.append({"pin": "osc:Waveform", "values": [0]})
    return {"rate": 44100, "seconds": seconds, "block": 256, "instances": instances,
            "connections": [{"from": f"c{count - 1}:OSC PITCH", "to": "osc:Pitch"}],
            "inputs": inputs, "record": ["osc:Out"]}


def long_static(count=8_380_000):
    return {"hold": 1, "instances": [{"name": "conv", "library": "Module"}],
            "inputs": [{"pin": "conv:0", "values": [k % 2 for k in range(count)],
                        "status": "static"}]}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(folder, exist_ok=True)
    for name, patch in (("gain-chain.json", gain_chain()),
                        ("sleeping-converters.json", sleeping_converters()),
                        ("long-static.json", long_static())):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
            json.dump(patch, out, separators=(",", ":"))


if __name__ == "__main__":
    main()
