// The event queue and sample-accurate block processing.
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>

#include "tests/common/event_queue_examples.h"
#include "tests/common/test_support.h"

using host::HostedModule;
using host::HostRequest;
using testing_support::CreateModule;
using testing_support::InstanceOf;
using testing_support::RecordingModule;
using Call = RecordingModule::BlockCall;

namespace {

// A recording module with one 32-bit pin. Events are pin-status events whose status is an id,
// so each notification tells which event was handled and at which clock.
class EventQueueTest : public testing_support::RecordingModuleTest {
protected:
    // The pin list is set before any test opens the module. Its one pin is number 0, the pin that
    // Queue addresses.
    EventQueueTest() { module.pins = {{DATA_WORD32, &word}}; }
    // The clock has to be set first, because the instance adopts the host's clock during Open.
    void OpenAt(uint32_t clock) {
        hosted.host_clock = clock;
        hosted.Open();
    }
    // The id travels in the status field. The null after the 0 is where a pin-status event carries
    // its pin index, so it means pin 0.
    void Queue(uint32_t time, int32_t id, int32_t type = EVENT_PIN_STATUS) {
        hosted.AddEvent(SeEvent{time, type, id, 0, nullptr, nullptr});
    }
    // (id, clock) of every handled event, in order.
    std::vector<std::pair<int32_t, uint32_t>> Handled() const {
        std::vector<std::pair<int32_t, uint32_t>> handled;
        for (const auto& n : module.notifications) {
            // The clock is the module's at the time of handling, not the event's stamp, so an
            // event handled late shows the later time.
            handled.emplace_back(n.status, n.clock);
        }
        return handled;
    }

    uint32_t word = 0;
};

using Handling = std::vector<std::pair<int32_t, uint32_t>>;

// The worked examples, each event's status its arrival index + 1: every block is cut where the
// example says, each piece runs at its own clock, and the events are handled in its order.
class WorkedExampleTest : public EventQueueTest,
                          public ::testing::WithParamInterface<testing_support::QueueExample> {};

TEST_P(WorkedExampleTest, CutsTheBlocksAndHandlesTheEventsInOrder) {
    const testing_support::QueueExample& example = GetParam();
    OpenAt(example.open_clock);
    for (size_t i = 0; i < example.stamps.size(); ++i) {
        Queue(example.stamps[i], static_cast<int32_t>(i + 1));
    }
    uint32_t clock = example.open_clock;
    for (size_t b = 0; b < example.blocks.size(); ++b) {
        const testing_support::QueueBlock& block = example.blocks[b];
        // The piece borders are 0, the cuts and the block length. For instance, 20 frames with one
        // cut at 5 give the pieces 0 to 5 and 5 to 20. The offset shifts only the buffer position,
        // not the clock.
        std::vector<int32_t> bounds = {0};
        bounds.insert(bounds.end(), block.cuts.begin(), block.cuts.end());
        bounds.push_back(block.frames);
        std::vector<Call> pieces;
        for (size_t p = 0; p + 1 < bounds.size(); ++p) {
            pieces.push_back({block.offset + bounds[p], bounds[p + 1] - bounds[p],
                              clock + static_cast<uint32_t>(bounds[p])});
        }
        Handling handled;
        for (const size_t index : block.handled) {
            // Expects each event at exactly its own stamp, so an example whose events are handled
            // late would not fit this check.
            handled.emplace_back(static_cast<int32_t>(index + 1), example.stamps[index]);
        }
        // The records grow from call to call; clearing them lets each block be compared on its
        // own.
        module.block_calls.clear();
        module.notifications.clear();
        hosted.Process(block.offset, block.frames);
        // Unsigned, so the expected clock wraps at 32 bits in the same way as the module's.
        clock += static_cast<uint32_t>(block.frames);
        EXPECT_EQ(module.block_calls, pieces) << "block " << b;
        EXPECT_EQ(Handled(), handled) << "block " << b;
        EXPECT_EQ(module.SampleClock(), clock) << "block " << b;
        EXPECT_EQ(hosted.IsIdle(), block.idle_after) << "block " << b;
    }
    EXPECT_TRUE(reports.Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Examples, WorkedExampleTest,
                         ::testing::ValuesIn(testing_support::QueueExamples()),
                         testing_support::CaseName());

TEST_F(EventQueueTest, EmptyQueueGivesOneCallAndAdvancesTheClock) {
    OpenAt(5);
    hosted.Process(7, 33);
    // The offset 7 is passed through as a buffer position, while the clock goes from 5 to 5 + 33 =
    // 38.
    EXPECT_EQ(module.block_calls, (std::vector<Call>{{7, 33, 5}}));
    EXPECT_EQ(module.SampleClock(), 38U);
}

TEST_F(EventQueueTest, OutOfOrderArrivalsAreHandledInTimeOrderAndEqualStampsByArrival) {
    OpenAt(1000);
    Queue(1500, 1);
    Queue(1200, 2);
    Queue(1200, 3);
    Queue(1100, 4);
    Queue(1500, 5);
    hosted.Process(0, 600);
    EXPECT_EQ(Handled(), (Handling{{4, 1100}, {2, 1200}, {3, 1200}, {1, 1500}, {5, 1500}}));
    // Five events at three distinct times make three cuts, at frames 100, 200 and 500. Events
    // sharing a stamp share a cut, so no empty piece appears between them.
    EXPECT_EQ(
        module.block_calls,
        (std::vector<Call>{{0, 100, 1000}, {100, 100, 1100}, {200, 300, 1200}, {500, 100, 1500}}));
}

TEST_F(EventQueueTest, EventJustBeyondAOneFrameBlockStaysQueued) {
    OpenAt(100);
    Queue(101, 1);
    // The block covers clock 100 only. Stamp 101 equals the clock after the block and belongs to
    // the first frame of the next one.
    hosted.Process(3, 1);
    EXPECT_EQ(module.block_calls, (std::vector<Call>{{3, 1, 100}}));
    EXPECT_TRUE(Handled().empty());
    EXPECT_FALSE(hosted.IsIdle());
}

TEST_F(EventQueueTest, UnknownEventTypeCutsTheBlockAndIsRemovedWithoutEffect) {
    OpenAt(0);
    Queue(16, 1, 99);
    hosted.Process(0, 32);
    // The cut depends on the stamp alone; the type matters only once the event is handled.
    EXPECT_EQ(module.block_calls, (std::vector<Call>{{0, 16, 0}, {16, 16, 16}}));
    EXPECT_TRUE(Handled().empty());
    EXPECT_TRUE(hosted.IsIdle());
}

TEST_F(EventQueueTest, DataEventsReachOnDataEventWithTheLow16Bits) {
    OpenAt(0);
    hosted.AddEvent(SeEvent{4, EVENT_DATA, -7, 0x12345678, nullptr, nullptr});
    hosted.Process(0, 8);
    ASSERT_EQ(module.data_events.size(), 1U);
    EXPECT_EQ(module.data_events[0].time, 4U);
    EXPECT_EQ(module.data_events[0].value1, -7);
    // Only the second value is cut down, 0x12345678 to 0x5678; the first arrives whole, sign
    // included.
    EXPECT_EQ(module.data_events[0].value2, 0x5678);
}

TEST_F(EventQueueTest, ResumeMovesEventsThatFellDueToTheHostsClock) {
    OpenAt(1064);
    hosted.Process(0, 64);  // clock 1128
    Queue(1130, 1);
    Queue(1300, 2);
    Queue(2000, 3);
    // The clock jumps from 1128 to 1450, past the stamps 1130 and 1300 but not 2000.
    hosted.host_clock = 1450;
    hosted.Resume();
    EXPECT_EQ(module.SampleClock(), 1450U);
    module.block_calls.clear();
    hosted.Process(0, 64);
    // Both overdue events now carry 1450 and keep their order. Being due at frame 0 they cut
    // nothing, so the block below is one piece.
    EXPECT_EQ(Handled(), (Handling{{1, 1450}, {2, 1450}}));
    EXPECT_EQ(module.block_calls, (std::vector<Call>{{0, 64, 1450}}));
    EXPECT_FALSE(hosted.IsIdle());
}

TEST_F(EventQueueTest, ResumeWithAClockThatWentBackChangesNoStamp) {
    OpenAt(1128);
    Queue(1130, 1);
    Queue(1300, 2);
    hosted.host_clock = 1000;
    hosted.Resume();
    EXPECT_EQ(module.SampleClock(), 1000U);
    // The 400 frames cover clocks 1000 to 1399, so both events come up at their original stamps.
    hosted.Process(0, 400);
    EXPECT_EQ(Handled(), (Handling{{1, 1130}, {2, 1300}}));
}

TEST_F(EventQueueTest, IdleAnswerFollowsTheQueue) {
    OpenAt(0);
    EXPECT_TRUE(hosted.IsIdle());
    Queue(0x7FFFFFF0U, 1);  // far in the future still counts
    EXPECT_FALSE(hosted.IsIdle());
    // The last frame runs at clock 0x7FFFFFFE, beyond the event's stamp, so this one block handles
    // it.
    hosted.Process(0, 0x7FFFFFFF);
    EXPECT_TRUE(hosted.IsIdle());
}

TEST_F(EventQueueTest, BlocksAndEventsAcrossTheClockWrap) {
    OpenAt(0xFFFFFFF0U);
    Queue(0x00000008U, 1);  // after the wrap: 24 frames ahead, not in the past
    Queue(0xFFFFFFF8U, 2);  // before the wrap
    // A plain comparison would take stamp 8 for long past and report it. Distances from the clock
    // have to be read as signed 32-bit values.
    EXPECT_TRUE(reports.Reports().empty());
    hosted.Process(0, 64);
    EXPECT_EQ(Handled(), (Handling{{2, 0xFFFFFFF8U}, {1, 0x00000008U}}));
    EXPECT_EQ(module.block_calls,
              (std::vector<Call>{{0, 8, 0xFFFFFFF0U}, {8, 16, 0xFFFFFFF8U}, {24, 40, 8}}));
    // 0xFFFFFFF0 plus 0x40 frames wraps to 0x30.
    EXPECT_EQ(module.SampleClock(), 0x30U);
    EXPECT_TRUE(reports.Reports().empty());
}

TEST_F(EventQueueTest, ResumeAcrossTheWrap) {
    OpenAt(0xFFFFFF00U);
    Queue(0xFFFFFF10U, 1);
    Queue(0x00000100U, 2);
    hosted.host_clock = 0x00000010U;  // the host went on past the wrap
    hosted.Resume();
    hosted.Process(0, 0x200);
    // The first event lies 0x100 behind the new clock and is moved up to 0x10. The second is still
    // 0xF0 ahead and keeps its stamp, although as a plain number it was the smaller of the two
    // when queued.
    EXPECT_EQ(Handled(), (Handling{{1, 0x10U}, {2, 0x100U}}));
    EXPECT_TRUE(reports.Reports().empty());
}

TEST_F(EventQueueTest, ResumeFarBackKeepsDueEventsAtTheHead) {
    // The host's clock jumps back by more than half the time range ahead of one event: that
    // event now counts as due and must be handled first, before the nearer one.
    OpenAt(0x1000);
    Queue(0x1010, 1);
    Queue(0x1000 + 0x7FFFFF00U, 2);
    // The clock becomes 0x0E00. The second event's stamp, 0x80000F00, is now 0x80000100 ahead,
    // which is negative as a signed distance, so it counts as overdue. The first is only 0x210
    // ahead and stays in the future.
    hosted.host_clock = 0x1000 - 0x200;
    hosted.Resume();
    hosted.Process(0, 0x400);
    // The overdue event runs at the new clock. If the queue kept its old order, it would be stuck
    // behind the event at 0x1010.
    EXPECT_EQ(Handled(), (Handling{{2, 0x0E00}, {1, 0x1010}}));
    EXPECT_TRUE(reports.Reports().empty());
}

// Events queued before MOD_OPEN are stamped on the host's clock, which the instance learns only
// at MOD_OPEN: wherever that clock stands, they wait for their time, in time order, and those
// stamped before it are due at once, oldest first.
class EventsBeforeOpenTest : public EventQueueTest,
                             public ::testing::WithParamInterface<uint32_t> {};

TEST_P(EventsBeforeOpenTest, WaitForTheirTimeOnTheClockThatOpenAdopts) {
    const uint32_t c = GetParam();
    Queue(c + 5, 1);
    Queue(c + 0x7FFFFFF0U, 2);  // far ahead: waits
    Queue(c - 3, 3);
    Queue(c + 5, 4);  // the same time as 1, after it
    Queue(c, 5);
    Queue(c - 0x80000000U, 6);  // half the range behind: the oldest
    // No stamp counts as late yet, since before MOD_OPEN there is no host clock to compare it
    // with.
    EXPECT_TRUE(reports.Reports().empty());
    OpenAt(c);
    EXPECT_EQ(module.SampleClock(), c);
    EXPECT_FALSE(hosted.IsIdle());
    hosted.Process(0, 8);
    // Events 6 and 3 lie behind the clock and are lifted to it, oldest first; event 5 is due
    // exactly there. Events 1 and 4 share a stamp and keep their arrival order.
    EXPECT_EQ(Handled(), (Handling{{6, c}, {3, c}, {5, c}, {1, c + 5}, {4, c + 5}}));
    EXPECT_EQ(module.block_calls, (std::vector<Call>{{0, 5, c}, {5, 3, c + 5}}));
    EXPECT_FALSE(hosted.IsIdle()) << "the far event still waits";
    EXPECT_TRUE(reports.Reports().empty());

    // From MOD_OPEN on, a stamp before the clock is late again.
    Queue(c + 7, 7);
    // The 8 frames have moved the clock to c + 8, so a stamp of c + 7 is one frame late and
    // reported.
    EXPECT_EQ(reports.Conditions(),
              (std::vector<std::string>{"p_event->time_stamp >= SampleClock()"}));
    hosted.Process(0, 1);
    // The late event is still handled, at the first frame of the next block.
    EXPECT_EQ(Handled().back(), std::make_pair(7, c + 8));
}

std::vector<uint32_t> ClocksAcrossTheRange() {
    // These values place the clock and the stamps around it on either side of the two borders that
    // matter: the wrap to zero and the middle of the range, where the sign of a 32-bit distance
    // changes.
    std::vector<uint32_t> clocks = {0,           1,           5,           0x7FFFFFF0U,
                                    0x7FFFFFFFU, 0x80000000U, 0x80000001U, 0x80000005U,
                                    0xFFFFFFF0U, 0xFFFFFFFBU, 0xFFFFFFFFU};
    // 32 steps of 0x08000000 go once around the whole 32-bit range; the added constant keeps them
    // off the round borders.
    for (uint32_t i = 0; i < 32; ++i) {
        clocks.push_back(i * 0x08000000U + 0x01234567U);
    }
    return clocks;
}

INSTANTIATE_TEST_SUITE_P(HostClocks, EventsBeforeOpenTest,
                         ::testing::ValuesIn(ClocksAcrossTheRange()));

TEST_F(EventQueueTest, StampBeforeTheClockIsReportedAndHandledAtTheClock) {
    OpenAt(500);
    Queue(499, 1);
    // A late stamp is reported when the event is queued, but the event is not refused.
    EXPECT_EQ(reports.Conditions(),
              (std::vector<std::string>{"p_event->time_stamp >= SampleClock()"}));
    Queue(500, 2);  // equal is fine
    EXPECT_EQ(reports.Reports().size(), 1U);
    hosted.Process(0, 10);
    // The late event runs at clock 500, ahead of the one stamped 500, since its own stamp was
    // earlier.
    EXPECT_EQ(Handled(), (Handling{{1, 500}, {2, 500}}));
    EXPECT_EQ(module.block_calls, (std::vector<Call>{{0, 10, 500}}));
}

TEST_F(EventQueueTest, NonPositiveFrameCountsAreReportedAndChangeNothing) {
    OpenAt(50);
    // Due at once, so a rejected call that still looked at the queue would handle it.
    Queue(50, 1);
    for (int32_t frames : {0, -1, INT32_MIN}) {
        hosted.Process(0, frames);
    }
    EXPECT_EQ(
        reports.Conditions(),
        (std::vector<std::string>{"sampleFrames > 0", "sampleFrames > 0", "sampleFrames > 0"}));
    EXPECT_TRUE(module.block_calls.empty());
    EXPECT_TRUE(Handled().empty());
    EXPECT_EQ(module.SampleClock(), 50U);
}

TEST_F(EventQueueTest, EventQueuedByTheHostFromAHandlerAtTheClockIsHandledBeforeTheNextFrame) {
    OpenAt(0);
    // The module's handler reports a status; the host answers by queuing another event.
    module.on_notification = [this](SEPin& pin) {
        // Only the first event is reported to the host. If every handled event were, each report
        // would bring two more events and the exchange would not end.
        if (pin.status == 1) {
            pin.SendStatus(module.SampleClock(), 1);
        }
    };
    hosted.on_request = [this](HostedModule& h, const HostRequest& r) {
        if (r.opcode == HOST_SET_PIN_STATUS) {
            // The pointer field of the request is the report's time, so these events are stamped
            // at the current clock and three frames later.
            h.AddEvent(SeEvent{r.pointer, EVENT_PIN_STATUS, 2, 0, nullptr, nullptr});
            h.AddEvent(SeEvent{r.pointer + 3, EVENT_PIN_STATUS, 3, 0, nullptr, nullptr});
        }
    };
    Queue(10, 1);
    hosted.Process(0, 20);
    // Event 2 arrives while event 1 is being handled at clock 10 and still runs before frame 10.
    // The queue therefore has to be looked at again after every handler, not just once per cut.
    EXPECT_EQ(Handled(), (Handling{{1, 10}, {2, 10}, {3, 13}}));
    EXPECT_EQ(module.block_calls, (std::vector<Call>{{0, 10, 0}, {10, 3, 10}, {13, 7, 13}}));
    EXPECT_TRUE(reports.Reports().empty());
}

TEST_F(EventQueueTest, EventQueuedFromTheBlockRoutineAtThePiecesEndCutsTheRest) {
    OpenAt(0);
    module.on_block = [this](int32_t, int32_t frames) {
        // Acts on the first piece only. The call is already recorded when this runs, so the count
        // is 1 then.
        if (module.block_calls.size() == 1) {
            module.AskHost(HOST_REQUEST_SLEEP, 0, 0, nullptr, 0.0F);  // lets the host in
            // During the block routine the clock still stands at the start of the piece, so adding
            // its frames gives its end: 0 + 5 = 5.
            hosted.AddEvent(SeEvent{module.SampleClock() + static_cast<uint32_t>(frames),
                                    EVENT_PIN_STATUS, 7, 0, nullptr, nullptr});
        }
    };
    Queue(5, 1);
    hosted.Process(0, 20);
    // Both events carry stamp 5 and are handled by arrival. The new one was queued after the piece
    // had begun, so the next piece has to be worked out from the queue as it is then.
    EXPECT_EQ(Handled(), (Handling{{1, 5}, {7, 5}}));
    EXPECT_TRUE(reports.Reports().empty());
}

TEST_F(EventQueueTest, EventQueuedFromTheBlockRoutineInsideThePieceIsReportedAndHandledAtOnce) {
    OpenAt(0);
    module.on_block = [this](int32_t, int32_t) {
        if (module.block_calls.size() == 1) {
            // Stamp 2 lies inside the piece from 0 to 5 that is already running, so its proper
            // sample can no longer be met.
            hosted.AddEvent(
                SeEvent{module.SampleClock() + 2, EVENT_PIN_STATUS, 7, 0, nullptr, nullptr});
        }
    };
    Queue(5, 1);
    hosted.Process(0, 20);
    EXPECT_EQ(reports.Conditions(),
              (std::vector<std::string>{"next_event->time_stamp >= current_sample_clock"}));
    // Handled at clock 5, when the piece is over, and before event 1 because its stamp is earlier.
    EXPECT_EQ(Handled(), (Handling{{7, 5}, {1, 5}}));
    // The late event must not make the block lose or repeat frames.
    EXPECT_EQ(module.SampleClock(), 20U);
}

TEST_F(EventQueueTest, HandleEventOffTheClockIsReportedAndStillHandled) {
    OpenAt(100);
    // A local event given straight to the handler, without passing through the queue that would
    // have brought its stamp up to the clock.
    SeEvent e{90, EVENT_PIN_STATUS, 4, 0, nullptr, nullptr};
    module.HandleEvent(&e);
    EXPECT_EQ(reports.Conditions(), (std::vector<std::string>{"e->time_stamp == SampleClock()"}));
    // The notification shows the module's clock, 100, not the stamp 90.
    EXPECT_EQ(Handled(), (Handling{{4, 100}}));
}

TEST_F(EventQueueTest, PinStatusEventsWithoutAPinHaveNoEffect) {
    Queue(0, 1);  // before MOD_OPEN
    // The pin array does not exist before MOD_OPEN, so the event is reported and dropped.
    hosted.Process(0, 4);
    EXPECT_EQ(reports.Conditions(), (std::vector<std::string>{"m_pins != 0"}));
    OpenAt(4);
    // The index just beyond the only pin, a negative one and a far one. It travels in the event's
    // pointer field, hence the cast.
    for (intptr_t pin : {1, -1, 1000}) {
        hosted.AddEvent(SeEvent{4, EVENT_PIN_STATUS, 9, 9, reinterpret_cast<void*>(pin), nullptr});
    }
    hosted.Process(0, 4);
    EXPECT_TRUE(Handled().empty());
    EXPECT_EQ(word, 0U);
    // The events leave the queue even though no pin took them.
    EXPECT_TRUE(hosted.IsIdle());
}

// Deferred calls: counted through their context.
void SE_CDECL CountCall(void* context) {
    // The context is the test's own counter, which must outlive every queued call that points to
    // it.
    ++*static_cast<int*>(context);
}

TEST_F(EventQueueTest, DeferredCallsRunAtTheirTimeAndMissingOnesCallNothing) {
    OpenAt(0);
    int calls = 0;
    // The record is allocated here and not deleted by the test: it passes to the instance along
    // with the event.
    hosted.AddEvent(
        SeEvent{3, EVENT_DEFERRED_CALL, 0, 0, new DeferredCall{&calls, &CountCall}, nullptr});
    // A record without a function, and after it an event without a record: both must be passed
    // over.
    hosted.AddEvent(
        SeEvent{3, EVENT_DEFERRED_CALL, 0, 0, new DeferredCall{&calls, nullptr}, nullptr});
    hosted.AddEvent(SeEvent{3, EVENT_DEFERRED_CALL, 0, 0, nullptr, nullptr});
    // Covers clocks 0 and 1, so nothing stamped 3 is due yet.
    hosted.Process(0, 2);
    EXPECT_EQ(calls, 0);
    hosted.Process(0, 2);
    EXPECT_EQ(calls, 1);
    // The second block starts at clock 2 and is cut after one frame, once for the three events at
    // 3.
    EXPECT_EQ(module.block_calls, (std::vector<Call>{{0, 2, 0}, {0, 1, 2}, {1, 1, 3}}));
    EXPECT_TRUE(hosted.IsIdle());
}

TEST(EventQueueLifetime, EventsStillQueuedAtDestructionAreNotHandled) {
    // Kept outside the inner scope so that it can be read after the instance is gone.
    int calls = 0;
    {
        HostedModule hosted(&CreateModule<RecordingModule>);
        auto& module = InstanceOf<RecordingModule>(hosted);
        uint32_t word = 0;
        module.pins = {{DATA_WORD32, &word}};
        hosted.Open();
        // Would write 1 to word if it were handled, which the check after Close rules out.
        hosted.AddPinStatus(10, 0, PIN_STREAMING, 1);
        hosted.AddEvent(
            SeEvent{10, EVENT_DEFERRED_CALL, 0, 0, new DeferredCall{&calls, &CountCall}, nullptr});
        // No block has run, so both events are still queued when the instance is closed.
        EXPECT_EQ(hosted.Close(), 1);
        EXPECT_EQ(word, 0U);
    }
    EXPECT_EQ(calls, 0);
}

TEST(EventQueueLifetime, EventsInReservedNodesAtDestructionAreNotHandled) {
    int calls = 0;
    {
        HostedModule hosted(&CreateModule<RecordingModule>);
        auto& module = InstanceOf<RecordingModule>(hosted);
        ASSERT_TRUE(module.ReserveEvents(1));
        hosted.Open();
        hosted.AddEvent(
            SeEvent{10, EVENT_DEFERRED_CALL, 0, 0, new DeferredCall{&calls, &CountCall}, nullptr});
        // The first event took the only reserved node, so this one gets an allocated node and the
        // queue holds both kinds when it is torn down.
        hosted.AddEvent(  // beyond the reserve
            SeEvent{10, EVENT_DEFERRED_CALL, 0, 0, new DeferredCall{&calls, &CountCall}, nullptr});
        EXPECT_EQ(module.ReserveShortfalls(), 1U);
        EXPECT_EQ(hosted.Close(), 1);
    }
    EXPECT_EQ(calls, 0);
}

// The reserve of queue nodes. Which node an event got shows in ReserveShortfalls: an event that
// finds no free reserved node counts one.
TEST_F(EventQueueTest, ReserveOnlyGrowsAndRefusesWhatCannotBeHad) {
    struct Request {
        int32_t count;
        bool answer;
        int32_t reserved_after;
    };
    // The rows run in order on one instance, so each result builds on the rows before. Zero and
    // negative counts succeed without effect, 3 after 5 does not shrink the reserve, and a refused
    // request leaves the 8 nodes in place.
    const Request
        requests[] =
            {
                {0, true, 0},          {-1, true, 0}, {INT32_MIN, true, 0}, {5, true, 5},
                {3, true, 5},          {5, true, 5},  {8, true, 8},         {INT32_MAX, false, 8},
                {0x7FFFFFF, false, 8},  // more bytes than a 32-bit address space has
            };
    for (const Request& r : requests) {
        EXPECT_EQ(module.ReserveEvents(r.count), r.answer) << r.count;
        EXPECT_EQ(module.ReservedEvents(), r.reserved_after) << r.count;
    }
    // Shortfalls count events that found no free node, not requests that were refused.
    EXPECT_EQ(module.ReserveShortfalls(), 0U);
}

TEST_F(EventQueueTest, EventsBeyondTheReserveAreQueuedAndCounted) {
    OpenAt(0);
    ASSERT_TRUE(module.ReserveEvents(2));
    for (int32_t id = 1; id <= 5; ++id) {
        // Ids 1 to 5 get stamps 9 down to 5, so each new event goes to the head of the queue. Ids
        // 1 and 2 take the reserved nodes and end up last.
        Queue(static_cast<uint32_t>(10 - id), id);  // out of order: reserved and allocated mixed
    }
    // Five events less two reserved nodes leave three allocated ones.
    EXPECT_EQ(module.ReserveShortfalls(), 3U);
    hosted.Process(0, 16);
    EXPECT_EQ(Handled(), (Handling{{5, 5}, {4, 6}, {3, 7}, {2, 8}, {1, 9}}));
    EXPECT_TRUE(hosted.IsIdle());
    // Both reserved nodes came back, and only they did.
    Queue(20, 6);
    Queue(20, 7);
    // Had a reserved node been lost, this count would have risen. The third event below must raise
    // it, which shows that no allocated node slipped into the reserve.
    EXPECT_EQ(module.ReserveShortfalls(), 3U);
    Queue(20, 8);
    EXPECT_EQ(module.ReserveShortfalls(), 4U);
}

TEST_F(EventQueueTest, ReserveMadeWhileEventsAreQueuedTakesOnlyLaterOnes) {
    OpenAt(0);
    Queue(4, 1);
    Queue(4, 2);
    ASSERT_TRUE(module.ReserveEvents(1));
    Queue(2, 3);
    // The first two events were queued while there was no reserve, and such events do not count as
    // shortfalls.
    EXPECT_EQ(module.ReserveShortfalls(), 0U);
    ASSERT_TRUE(module.ReserveEvents(2));  // grows while its first node is queued
    Queue(3, 4);
    Queue(4, 5);
    // Growing from one node to two frees one more: event 4 takes it and event 5 does not find any.
    // Event 3 sits in the first node meanwhile, so growing must leave that node and its place in
    // the queue intact.
    EXPECT_EQ(module.ReserveShortfalls(), 1U);
    hosted.Process(0, 8);
    // Three events share stamp 4 and run by arrival, whichever kind of node they are in.
    EXPECT_EQ(Handled(), (Handling{{3, 2}, {4, 3}, {1, 4}, {2, 4}, {5, 4}}));
    // The two reserved nodes are free again; the three allocated ones were released.
    Queue(9, 6);
    Queue(9, 7);
    EXPECT_EQ(module.ReserveShortfalls(), 1U);
    Queue(9, 8);
    EXPECT_EQ(module.ReserveShortfalls(), 2U);
}

TEST_F(EventQueueTest, HostEventsQueuedFromTheCallbackTakeReservedNodes) {
    OpenAt(0);
    ASSERT_TRUE(module.ReserveEvents(3));
    module.on_notification = [this](SEPin& pin) {
        pin.SendStatus(module.SampleClock(), PIN_ONE_CHANGE);
    };
    // The host answers each report with the next event, up to id 6.
    hosted.on_request = [this](HostedModule& h, const HostRequest& r) {
        // Relies on a notification being recorded before its handler runs, so the last entry is
        // the event being reported.
        const int32_t last = module.notifications.back().status;
        if (r.opcode == HOST_SET_PIN_STATUS && last < 6) {
            // Stamps go up by 2 from the report's time, so ids 1 to 6 fall on 1, 3, 5, 7, 9 and
            // 11, within the block of 16.
            h.AddEvent(SeEvent{r.pointer + 2, EVENT_PIN_STATUS, last + 1, 0, nullptr, nullptr});
        }
    };
    Queue(1, 1);
    hosted.Process(0, 16);
    EXPECT_EQ(Handled(), (Handling{{1, 1}, {2, 3}, {3, 5}, {4, 7}, {5, 9}, {6, 11}}));
    // While one event is handled, at most one other waits, so three nodes are enough as long as
    // handled ones come back within the block.
    EXPECT_EQ(module.ReserveShortfalls(), 0U);
    EXPECT_TRUE(reports.Reports().empty());
}

TEST_F(EventQueueTest, DeferredCallsInReservedNodesRunOnceAndLeaveNoRecord) {
    OpenAt(0);
    // Two nodes a round: from the third round on the handled ones are reused, and a record
    // freed twice or never would show in the sanitizer build and under valgrind.
    ASSERT_TRUE(module.ReserveEvents(4));
    int calls = 0;
    for (int round = 0; round < 3; ++round) {
        // One frame ahead, so the block of two frames below handles both events before the next
        // round starts.
        const uint32_t at = module.SampleClock() + 1;
        hosted.AddEvent(
            SeEvent{at, EVENT_DEFERRED_CALL, 0, 0, new DeferredCall{&calls, &CountCall}, nullptr});
        hosted.AddEvent(SeEvent{at, EVENT_DEFERRED_CALL, 0, 0, nullptr, nullptr});
        hosted.Process(0, 2);
    }
    EXPECT_EQ(calls, 3);
    // Three rounds queue six events into four nodes, which works without a shortfall only if
    // handled nodes are reused.
    EXPECT_EQ(module.ReserveShortfalls(), 0U);
}

// A property test against an obviously correct model: a list sorted by time (stable by arrival)
// and a frame-by-frame loop that handles due events before each frame.
class QueueModel {
public:
    explicit QueueModel(uint32_t clock) : clock_(clock) {}
    void Add(uint32_t delay, int32_t id) {
        // The model keeps time in 64 bits and does not wrap, so plain comparisons put its events
        // in order even where the module's clock passes zero.
        const uint64_t time = clock_ + delay;
        // upper_bound finds the place after all events of the same time, which keeps equal stamps
        // in arrival order.
        auto it = std::upper_bound(events_.begin(), events_.end(), time,
                                   [](uint64_t t, const Event& e) { return t < e.time; });
        events_.insert(it, Event{time, id});
    }
    void Process(int32_t offset, int32_t frames) {
        int32_t pieceStart = 0;
        for (int32_t f = 0; f < frames; ++f) {
            const uint64_t now = clock_ + static_cast<uint64_t>(f);
            bool cut = false;
            // Equality is enough: delays are not negative and every frame is visited, so no event
            // can be left behind the clock.
            while (!events_.empty() && events_.front().time == now) {
                cut = true;
                handled.emplace_back(events_.front().id, static_cast<uint32_t>(now));
                events_.erase(events_.begin());
            }
            // An event at the very first frame of a piece must not produce an empty call.
            if (cut && f > pieceStart) {
                calls.push_back({offset + pieceStart, f - pieceStart,
                                 static_cast<uint32_t>(clock_ + pieceStart)});
                pieceStart = f;
            }
        }
        // What is left after the last cut. It holds at least one frame, because a cut is made only
        // at a frame inside the block.
        calls.push_back(
            {offset + pieceStart, frames - pieceStart, static_cast<uint32_t>(clock_ + pieceStart)});
        clock_ += static_cast<uint64_t>(frames);
    }
    // Both lists grow over the whole run, as the module's own records do, so the test compares
    // entire histories.
    Handling handled;
    std::vector<Call> calls;

private:
    struct Event {
        uint64_t time;
        int32_t id;
    };
    uint64_t clock_;
    std::vector<Event> events_;
};

// The property test runs without a reserve of nodes, with one that runs short (reserved and
// allocated nodes mixed in the queue) and with one that never does.
struct ReserveCase {
    const char* name;
    int32_t reserve;
    // Whether a shortfall is expected. It is false without a reserve, although every node is
    // allocated then, because shortfalls count only once a reserve exists.
    bool runs_short;
};

// GoogleTest picks this overload up by argument lookup and prints the name instead of the raw
// bytes of the case.
void PrintTo(const ReserveCase& c, std::ostream* os) {
    *os << c.name;
}

class RandomEventStreamTest : public EventQueueTest,
                              public ::testing::WithParamInterface<ReserveCase> {};

TEST_P(RandomEventStreamTest, MatchesTheModel) {
    const uint32_t seed = 20261223;
    // The standard fixes the generator's sequence for a given seed, so a failing block comes up
    // again on every run.
    std::mt19937 random(seed);
    // Start close to the wrap so that the run crosses it.
    const uint32_t start = 0xFFFFFFFFU - 5000;
    ASSERT_TRUE(module.ReserveEvents(GetParam().reserve));
    OpenAt(start);
    QueueModel model(start);
    int32_t nextId = 100;
    for (int block = 0; block < 2000; ++block) {
        const int arrivals = static_cast<int>(random() % 4);
        for (int i = 0; i < arrivals; ++i) {
            // One in eight events is due at once; the others lie up to 299 frames ahead, more than
            // two of the longest blocks, so events from several rounds wait together.
            const uint32_t delay = random() % 8 == 0 ? 0 : random() % 300;
            // The module gets an absolute stamp and the model the delay. They mean the same time
            // as long as both clocks agree, which the checks after every block make sure of.
            Queue(module.SampleClock() + delay, nextId);
            model.Add(delay, nextId);
            ++nextId;
        }
        const auto frames = static_cast<int32_t>(1 + random() % 128);
        const auto offset = static_cast<int32_t>(random() % 64);
        hosted.Process(offset, frames);
        model.Process(offset, frames);
        // Stops at the first block that differs, since the histories stay different from then on.
        ASSERT_EQ(module.block_calls, model.calls) << "seed " << seed << ", block " << block;
        ASSERT_EQ(Handled(), model.handled) << "seed " << seed << ", block " << block;
    }
    // About 3000 events are expected, 1.5 a block; the bound guards against a run that agrees only
    // because hardly anything was queued.
    EXPECT_GT(model.handled.size(), 1000U);
    EXPECT_TRUE(reports.Reports().empty());
    // Confirms that the case did what its name says: the short reserve was really exceeded, and
    // the ample one was not.
    EXPECT_EQ(module.ReserveShortfalls() > 0, GetParam().runs_short);
}

INSTANTIATE_TEST_SUITE_P(Reserves, RandomEventStreamTest,
                         ::testing::Values(ReserveCase{"NoReserve", 0, false},
                                           ReserveCase{"RunningShort", 3, true},
                                           ReserveCase{"Ample", 64, false}),
                         [](const ::testing::TestParamInfo<ReserveCase>& info) {
                             // Builds a std::string because the generator has to return one, while
                             // the field is a plain character pointer.
                             return std::string(info.param.name);
                         });

}  // namespace
