/*
 * Tickets are hex texts drawn from system randomness and kept, oldest first, beside their calls
 * for one page at a time. Issuing and taking both name the page, and a changed page empties the
 * list before anything is added or matched. A match removes its entry, so the same text finds
 * nothing twice.
 */
#include "platform/host/call_tickets.h"

#include <cerrno>
#include <sys/random.h>

namespace platform::host {

namespace {

// Compares in time that does not depend on where the texts differ.
bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

void CallTickets::keep_only(std::uint64_t page) {
    // Any different number counts as a new page, so returning to an earlier one revives no ticket.
    if (page_ != page) {
        live_.clear();
        page_ = page;
    }
}

support::Result<std::string> CallTickets::issue(std::uint64_t page, TicketedCall call) {
    unsigned char random[16];
    std::size_t got = 0;
    while (got < sizeof random) {
        ssize_t n = getrandom(random + got, sizeof random - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return support::make_error("no randomness for a call ticket");
        got += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string ticket;
    for (unsigned char b : random) {
        // High half first: byte 0x3f becomes "3f", so 16 bytes give 32 characters.
        ticket += digits[b >> 4];
        ticket += digits[b & 15];
    }
    keep_only(page);
    // With 16 live, the front entry goes before the new one joins the back.
    if (live_.size() == kMaxLive)
        live_.erase(live_.begin());
    live_.emplace_back(ticket, std::move(call));
    return ticket;
}

std::optional<TicketedCall> CallTickets::take(std::string_view ticket, std::uint64_t page) {
    keep_only(page);
    for (auto it = live_.begin(); it != live_.end(); ++it) {
        if (same_text(it->first, ticket)) {
            TicketedCall call = std::move(it->second);
            live_.erase(it);
            return call;
        }
    }
    return std::nullopt;
}

} // namespace platform::host
