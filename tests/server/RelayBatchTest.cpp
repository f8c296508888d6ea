// The batch of "chat" records gathered from one read: taken in place while
// the records lie one after the other in the read, copied otherwise, and
// never losing or reordering a byte.
#include <gtest/gtest.h>

#include <algorithm>

#include "server/core/RelayBatch.h"

using namespace kiv::server;
using kiv::common::Bytes;
using kiv::common::ByteView;

namespace {

Bytes contents(const RelayBatch& b) { return Bytes(b.records().begin(), b.records().end()); }

TEST(RelayBatch, TakesAdjacentRecordsInPlaceAndCopiesTheRest) {
    Bytes read = {1, 1, 1, 2, 2, 3, 3, 3, 3};  // three records back to back in one read
    const ByteView all(read);
    RelayBatch b;
    b.start("ALICE", "BOB");
    b.append(all.subspan(0, 3), true);
    b.append(all.subspan(3, 2), true);
    // Still a view of the read: nothing copied.
    EXPECT_EQ(b.records().data(), read.data());
    EXPECT_EQ(b.size(), 5u);

    // A record that lies elsewhere forces a copy; later records go into the
    // copy even when they lie in the read.
    const Bytes elsewhere = {4, 4};
    b.append(ByteView(elsewhere), true);
    EXPECT_NE(b.records().data(), read.data());
    b.append(all.subspan(5, 4), true);
    EXPECT_EQ(contents(b), (Bytes{1, 1, 1, 2, 2, 4, 4, 3, 3, 3, 3}));
    // The copy is the batch's own: the read may be reused.
    std::fill(read.begin(), read.end(), 0);
    EXPECT_EQ(contents(b), (Bytes{1, 1, 1, 2, 2, 4, 4, 3, 3, 3, 3}));
    EXPECT_EQ(b.sender(), "ALICE");
    EXPECT_EQ(b.receiver(), "BOB");

    b.clear();
    EXPECT_TRUE(b.empty());
}

TEST(RelayBatch, CopiesRecordsThatAreNotInTheRead) {
    Bytes spilled = {7, 7, 7};  // a record assembled from several reads
    RelayBatch b;
    b.append(ByteView(spilled), false);
    EXPECT_NE(b.records().data(), spilled.data());
    Bytes read = {8, 8};
    b.append(ByteView(read), true);
    std::fill(spilled.begin(), spilled.end(), 0);
    std::fill(read.begin(), read.end(), 0);
    EXPECT_EQ(contents(b), (Bytes{7, 7, 7, 8, 8}));
}

}  // namespace
