// The host library's guarded buffer, its scans and descriptor registry, which every host in the
// tree builds its checks on: a write anywhere outside the frames given must show, and a callback
// must find the instance that holds a descriptor now.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tools/hostlib/descriptor_registry.h"
#include "tools/hostlib/float_bits.h"
#include "tools/hostlib/guarded_buffer.h"

namespace {

using host::GuardedBuffer;

TEST(GuardedBuffer, ShowsTheFirstWriteOutsideTheGivenFramesAtEitherEdge) {
    constexpr int32_t kFrames = 16;
    struct Case {
        int32_t written;  // relative to Frames(); may lie in a guard
        int32_t begin;
        int32_t end;
        bool shows;
    };
    constexpr int32_t kLast = kFrames + GuardedBuffer::kGuard - 1;  // end of the trailing guard
    const Case cases[] = {
        {-GuardedBuffer::kGuard, 0, kFrames, true},  // first sample of the leading guard
        {-1, 0, kFrames, true},                      // just before the frames
        {kFrames, 0, kFrames, true},                 // just after them
        {kLast, 0, kFrames, true},
        {3, 4, 8, true},   // inside the buffer, outside the block
        {4, 4, 8, false},  // first frame of the block
        {7, 4, 8, false},  // last frame of the block
    };
    for (const Case& c : cases) {
        GuardedBuffer buffer(kFrames);
        ASSERT_EQ(buffer.Size(), kFrames);
        EXPECT_FALSE(buffer.FirstChangedOutside(0, 0).has_value());
        buffer.At(c.written) = 0.0F;
        const auto changed = buffer.FirstChangedOutside(c.begin, c.end);
        EXPECT_EQ(changed.has_value(), c.shows) << "write at " << c.written;
        if (c.shows && changed) {
            EXPECT_EQ(*changed, c.written);
        }
        buffer.FillSentinel();
        EXPECT_FALSE(buffer.FirstChangedOutside(0, 0).has_value()) << "write at " << c.written;
    }
}

TEST(GuardedBuffer, TheSentinelIsAQuietNaNThatOnlyItsOwnBitsMatch) {
    const float sentinel = host::Sentinel();
    EXPECT_NE(sentinel, sentinel);
    EXPECT_EQ(host::Bits(sentinel) & 0x7FC00000U, 0x7FC00000U) << "quiet NaN";
    EXPECT_TRUE(host::IsSentinel(host::FromBits(host::kSentinelBits)));
    EXPECT_FALSE(host::IsSentinel(host::FromBits(0x7FC00000U))) << "the default quiet NaN";
    EXPECT_FALSE(host::IsSentinel(host::FromBits(host::kSentinelBits ^ 1U)));
}

// The scans every recorded block goes through: one sample that differs in one bit, at every
// place of runs of every length around the vector width and the guard's (the loops' tails
// included), is seen; a run without one passes. -0.0 against 0.0 and one NaN against another
// differ only in bits.
TEST(GuardedBuffer, TheBlockScansSeeOneChangedBitAtEveryPlace) {
    const float sentinel = host::Sentinel();
    const float other = host::FromBits(host::kSentinelBits ^ 1U);
    for (int32_t count : {0, 1, 3, 4, 5, 7, 8, 17, 32, 63, 64, 65, 131}) {
        std::vector<float> guard(static_cast<size_t>(count), sentinel);
        std::vector<float> frames(static_cast<size_t>(count), 0.0F);
        const std::vector<float> copy = frames;
        EXPECT_TRUE(host::AllSentinel(guard.data(), count)) << count;
        EXPECT_FALSE(host::AnySentinel(frames.data(), count)) << count;
        EXPECT_TRUE(host::SameBits(frames.data(), copy.data(), count)) << count;
        for (int32_t at = 0; at < count; ++at) {
            const auto i = static_cast<size_t>(at);
            guard[i] = other;
            frames[i] = sentinel;
            EXPECT_FALSE(host::AllSentinel(guard.data(), count)) << count << " at " << at;
            EXPECT_TRUE(host::AnySentinel(frames.data(), count)) << count << " at " << at;
            frames[i] = -0.0F;
            EXPECT_FALSE(host::SameBits(frames.data(), copy.data(), count))
                << count << " at " << at;
            guard[i] = sentinel;
            frames[i] = 0.0F;
        }
    }
    const float quiet = host::FromBits(0x7FC00000U);
    const float payload = host::FromBits(0x7FC00001U);
    EXPECT_FALSE(host::SameBits(&quiet, &payload, 1));
    EXPECT_FALSE(host::AnySentinel(&payload, 1));
}

TEST(GuardedBuffer, RestorePutsBackACopyOfItsStorage) {
    GuardedBuffer buffer(4);
    buffer.At(0) = 1.0F;
    const std::vector<float> copy = buffer.Storage();
    buffer.At(-1) = 2.0F;
    buffer.At(0) = 3.0F;
    buffer.Restore(copy);
    EXPECT_EQ(host::Bits(buffer.At(0)), host::Bits(1.0F));
    EXPECT_TRUE(host::IsSentinel(buffer.At(-1)));
}

TEST(DescriptorRegistry, FindsTheInstanceThatHoldsADescriptorNow) {
    ModuleDescriptor first{};
    ModuleDescriptor second{};
    int a = 0;
    int b = 0;
    host::DescriptorRegistry<int> registry;
    EXPECT_EQ(registry.Find(&first), nullptr);
    EXPECT_TRUE(registry.Add(&first, &a));
    EXPECT_TRUE(registry.Add(&second, &b));
    EXPECT_EQ(registry.Find(&first), &a);
    EXPECT_EQ(registry.Find(&second), &b);

    // A descriptor handed out again while in use: the later instance holds it, and the earlier
    // one's going does not take it from the later one.
    EXPECT_FALSE(registry.Add(&first, &b));
    EXPECT_EQ(registry.Find(&first), &b);
    registry.Remove(&first, &a);
    EXPECT_EQ(registry.Find(&first), &b);
    registry.Remove(&first, &b);
    EXPECT_EQ(registry.Find(&first), nullptr);
    EXPECT_EQ(registry.Size(), 1U);
}

}  // namespace
