// The binary module interface between the host and a module library.
//
// Everything the host and a module exchange is declared here, once: the calling convention, the
// entry-point types, the opcodes and constants, and the fixed-layout records. The interface is
// 32-bit x86, little-endian, with 4-byte pointers; every record's size and field offsets are
// checked at compile time below it. Host-side tools include this header too, so it depends on
// nothing but <cstdint>.
#pragma once

#include <cstddef>
#include <cstdint>

// The C calling convention on every function that crosses the interface: arguments on the stack,
// 4 bytes each, removed by the caller. Spelled out because on 32-bit x86 a mismatch is silent.
// The reserved spelling: <windows.h> defines `cdecl` away, which would drop the attribute (and
// change the mangled names of functions taking these types) in units that include it first.
#if defined(__i386__) || defined(_M_IX86)
#define SE_CDECL __attribute__((__cdecl__))
#else
#define SE_CDECL
#endif

// The definitions of a module's entries that the host calls: main and the command entry. A
// 32-bit host may call them with the stack aligned to 4 bytes only. The Windows compiler assumes
// no more than that of any function and realigns where its code needs it; the native compiler
// assumes 16 bytes, so there these entries realign the stack themselves. (The block entry does
// not: see SEModule_base::ProcessEntry.)
#if defined(__i386__) && !defined(_WIN32)
#define SE_MODULE_ENTRY_ABI SE_CDECL __attribute__((force_align_arg_pointer))
#else
#define SE_MODULE_ENTRY_ABI SE_CDECL
#endif

static_assert(sizeof(void*) == 4, "the module interface is 32-bit: build with -m32 or for i686");

class SEModule_base;
struct ModuleDescriptor;

// ---------------------------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------------------------

// The host's callback, through which a module asks for services (HOST_ opcodes).
// Called by the module only from inside MOD_OPEN, MOD_RESUME and process calls, on the host's
// thread; the host must accept being re-entered from within them.
typedef int32_t(SE_CDECL* HostCallback)(ModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                                        int32_t value, void* pointer, float option);

// Command entry of an instance (MOD_ opcodes). The host passes back the descriptor it got.
typedef int32_t(SE_CDECL* DispatchFunction)(ModuleDescriptor* descriptor, int32_t opcode,
                                            int32_t index, int32_t value, void* pointer,
                                            float option);

// Block entry of an instance: processes frames [bufferOffset, bufferOffset + sampleFrames).
typedef void(SE_CDECL* ProcessFunction)(ModuleDescriptor* descriptor, int32_t bufferOffset,
                                        int32_t sampleFrames);

// The library's one export, "main": creates an instance, returns its descriptor or null.
typedef ModuleDescriptor*(SE_CDECL* ModuleEntry)(HostCallback callback);

// ---------------------------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------------------------

constexpr int32_t MODULE_MAGIC = 0x5345507B;  // bytes 7B 50 45 53 in memory order

// Module opcodes, sent by the host through dispatch_entry.
constexpr int32_t MOD_OPEN = 0;             // build pins; read the host's clock and pin count
constexpr int32_t MOD_CLOSE = 1;            // close and destroy the instance; answers 1
constexpr int32_t MOD_SET_SAMPLE_RATE = 2;  // option: frames per second
constexpr int32_t MOD_SET_BLOCK_SIZE = 3;   // value: the host's block size
constexpr int32_t MOD_QUERY_4 = 4;          // pointer: opaque; answers 0 or 1
constexpr int32_t MOD_QUERY_5 = 5;          // pointer: opaque; answers 0 or 1
constexpr int32_t MOD_DESCRIBE_PIN = 6;     // index, pointer to PinDescription; answers 0 or 1
constexpr int32_t MOD_ADD_EVENT = 7;        // pointer to SeEvent, copied; answers 0
constexpr int32_t MOD_RESUME = 8;           // re-read the host's clock after a pause
constexpr int32_t MOD_DESCRIBE_MODULE = 9;  // pointer to ModuleDescription; answers 0 or 1
constexpr int32_t MOD_IS_IDLE = 10;         // answers 1 when no event is queued
constexpr int32_t MOD_LAST_OPCODE = MOD_IS_IDLE;

// Host opcodes, sent by the module through the HostCallback. option is always 0.0.
constexpr int32_t HOST_SET_PIN_STATUS = 0;    // index pin, value status, pointer sample time
constexpr int32_t HOST_DELIVER_VALUE = 2;     // index pin, value the event's value2
constexpr int32_t HOST_GET_SAMPLE_CLOCK = 3;  // answers the time of the next block's frame 0
constexpr int32_t HOST_REQUEST_SLEEP = 10;    // output stays constant until the next event
constexpr int32_t HOST_GET_PIN_COUNT = 14;    // answers how many pins the host keeps

// Pin status.
constexpr int32_t PIN_STATIC = 0;      // constant value; every pin starts here
constexpr int32_t PIN_ONE_CHANGE = 1;  // changed once, at the event's sample
constexpr int32_t PIN_STREAMING = 2;   // changes from sample to sample

// Pin directions (read only by the host).
constexpr int32_t PIN_IN = 0;
constexpr int32_t PIN_OUT = 1;

// Pin data types: what the pin's module variable is.
constexpr int32_t DATA_INT16 = 0;           // int16_t, gets the low 16 bits of the value
constexpr int32_t DATA_HOST_DELIVERED = 1;  // kept by the host (HOST_DELIVER_VALUE)
constexpr int32_t DATA_BOOL = 4;            // one byte, 1 when the value is nonzero
constexpr int32_t DATA_AUDIO = 5;           // float* to the host's sample buffer
constexpr int32_t DATA_WORD32 = 6;          // 32-bit word, all bits of the value

// Event types.
constexpr int32_t EVENT_PIN_STATUS = 0;     // value1 status, value2 value, payload pin index
constexpr int32_t EVENT_DATA = 2;           // value1 and low 16 bits of value2 to OnDataEvent
constexpr int32_t EVENT_DEFERRED_CALL = 3;  // payload: DeferredCall*, called then released

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

// What main returns and the host passes back on every call. Filled once by the instance's
// constructor; it lives inside the instance and is gone after MOD_CLOSE.
struct ModuleDescriptor {
    int32_t magic;                    //  0: MODULE_MAGIC
    DispatchFunction dispatch_entry;  //  4: command entry
    uint8_t reserved_8[12];           //  8: zero
    int32_t reserved_20;              // 20: zero
    int32_t reserved_24;              // 24: zero
    int32_t reserved_28;              // 28: zero
    SEModule_base* instance;          // 32: the object that contains this record
    int32_t reserved_36;              // 36: zero
    int32_t reserved_40;              // 40: always 1
    ProcessFunction process_entry;    // 44: block entry
    uint8_t reserved_48[60];          // 48: zero
};
static_assert(sizeof(ModuleDescriptor) == 108, "ModuleDescriptor is 108 bytes");
static_assert(offsetof(ModuleDescriptor, magic) == 0, "ModuleDescriptor layout");
static_assert(offsetof(ModuleDescriptor, dispatch_entry) == 4, "ModuleDescriptor layout");
static_assert(offsetof(ModuleDescriptor, reserved_8) == 8, "ModuleDescriptor layout");
static_assert(offsetof(ModuleDescriptor, reserved_20) == 20, "ModuleDescriptor layout");
static_assert(offsetof(ModuleDescriptor, reserved_24) == 24, "ModuleDescriptor layout");
static_assert(offsetof(ModuleDescriptor, reserved_28) == 28, "ModuleDescriptor layout");
static_assert(offsetof(ModuleDescriptor, instance) == 32, "ModuleDescriptor layout");
static_assert(offsetof(ModuleDescriptor, reserved_36) == 36, "ModuleDescriptor layout");
static_assert(offsetof(ModuleDescriptor, reserved_40) == 40, "ModuleDescriptor layout");
static_assert(offsetof(ModuleDescriptor, process_entry) == 44, "ModuleDescriptor layout");
static_assert(offsetof(ModuleDescriptor, reserved_48) == 48, "ModuleDescriptor layout");

// One pin, as DescribePin fills it. The module writes the first four fields only; the host's
// record may be larger and everything beyond them stays the host's.
struct PinDescription {
    void* variable;        //  0: module variable the pin feeds (for DATA_AUDIO: the float*)
    int32_t direction;     //  4: PIN_IN or PIN_OUT
    int32_t data_type;     //  8: DATA_ constant
    const char* name;      // 12: NUL-terminated, valid while the library is loaded
    uint8_t reserved[16];  // 16: neither written nor read by the module
};
static_assert(sizeof(PinDescription) == 32, "PinDescription is 32 bytes");
static_assert(offsetof(PinDescription, variable) == 0, "PinDescription layout");
static_assert(offsetof(PinDescription, direction) == 4, "PinDescription layout");
static_assert(offsetof(PinDescription, data_type) == 8, "PinDescription layout");
static_assert(offsetof(PinDescription, name) == 12, "PinDescription layout");
static_assert(offsetof(PinDescription, reserved) == 16, "PinDescription layout");

// A time-stamped host event (MOD_ADD_EVENT copies it) and the node of an instance's queue.
struct SeEvent {
    uint32_t time_stamp;  //  0: sample time at which the event takes effect
    int32_t event_type;   //  4: EVENT_ constant; other values are removed without effect
    int32_t value1;       //  8: meaning by type
    int32_t value2;       // 12: meaning by type
    void* payload;        // 16: pin index as an integer, or DeferredCall*
    SeEvent* next;        // 20: queue link; never read from or written to the host's record
};
static_assert(sizeof(SeEvent) == 24, "SeEvent is 24 bytes");
static_assert(offsetof(SeEvent, time_stamp) == 0, "SeEvent layout");
static_assert(offsetof(SeEvent, event_type) == 4, "SeEvent layout");
static_assert(offsetof(SeEvent, value1) == 8, "SeEvent layout");
static_assert(offsetof(SeEvent, value2) == 12, "SeEvent layout");
static_assert(offsetof(SeEvent, payload) == 16, "SeEvent layout");
static_assert(offsetof(SeEvent, next) == 20, "SeEvent layout");

// What an EVENT_DEFERRED_CALL event points to. Allocated with a single-object new by whoever
// queues it; the framework calls function(context) and then deletes the record.
struct DeferredCall {
    void* context;                            // 0: handed to function
    void(SE_CDECL* function)(void* context);  // 4: may be null: nothing is called
};
static_assert(sizeof(DeferredCall) == 8, "DeferredCall is 8 bytes");
static_assert(offsetof(DeferredCall, context) == 0, "DeferredCall layout");
static_assert(offsetof(DeferredCall, function) == 4, "DeferredCall layout");

// The host's record for MOD_DESCRIBE_MODULE. The module writes these three words only.
struct ModuleDescription {
    const char* name;   // 0
    const char* id;     // 4
    const char* about;  // 8
};
static_assert(sizeof(ModuleDescription) == 12, "ModuleDescription is three words");
static_assert(offsetof(ModuleDescription, name) == 0, "ModuleDescription layout");
static_assert(offsetof(ModuleDescription, id) == 4, "ModuleDescription layout");
static_assert(offsetof(ModuleDescription, about) == 8, "ModuleDescription layout");
