/*
 * Tests that a ticket stands for one call: take hands the call back once, to the page number it
 * was issued for. Taking with another page number voids the tickets held before, and issuing past
 * kMaxLive drops the oldest.
 */
#include "platform/host/call_tickets.h"

#include <gtest/gtest.h>
#include <set>

using platform::host::CallTickets;
using platform::host::TicketedCall;

namespace {

// A failed issue is reported here and gives an empty string, so the caller carries on without
// reading a missing ticket.
std::string issued(CallTickets& tickets, std::uint64_t page, const std::string& command) {
    auto ticket = tickets.issue(page, TicketedCall{command, 10, false});
    EXPECT_TRUE(ticket.ok());
    return ticket.ok() ? *ticket : std::string();
}

} // namespace

TEST(CallTickets, ATicketRunsItsOwnCallOnceAndForItsOwnPageOnly) {
    CallTickets tickets;
    const std::string first = issued(tickets, 1, "session_chunk_write");
    const std::string second = issued(tickets, 1, "session_delete");
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(first, second);

    EXPECT_FALSE(tickets.take("", 1));
    // 31 of the 32 characters: a prefix must not match.
    EXPECT_FALSE(tickets.take(first.substr(0, 31), 1));
    auto call = tickets.take(first, 1);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->command, "session_chunk_write");
    EXPECT_EQ(call->length, 10u);
    EXPECT_FALSE(tickets.take(first, 1)) << "used twice";

    // The view has shown another page since: what the one before got is void, also when the
    // old page comes back under its number.
    EXPECT_FALSE(tickets.take(second, 2));
    EXPECT_FALSE(tickets.take(second, 1));
}

TEST(CallTickets, OnlyTheNewestTicketsOfAPageStayLiveAndNoneRepeats) {
    CallTickets tickets;
    std::vector<std::string> all;
    // One more than the limit, so just all.front() is pushed out.
    for (std::size_t i = 0; i < CallTickets::kMaxLive + 1; ++i)
        all.push_back(issued(tickets, 7, "c"));
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
    EXPECT_FALSE(tickets.take(all.front(), 7));
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_TRUE(tickets.take(all[i], 7)) << i;
}
