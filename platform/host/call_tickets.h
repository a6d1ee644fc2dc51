// One-time tickets for the long calls of a window's page. A page's bridge asks for a ticket
// over the script-message path, which only the top document of one of our pages can use, and
// then sends the call's arguments as the body of a request on the page scheme, which any
// document could make: the ticket is what lets that request run a command. A ticket is an
// unguessable text, good once, for the one page (the view's page generation) it was issued
// to; a new page makes every earlier ticket void.
#pragma once

#include "support/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::host {

// The call a ticket was issued for.
struct TicketedCall {
    std::string command;
    std::size_t length = 0; // bytes of the body
    bool bytes = false;     // the body is the raw byte argument, not JSON text
    // Of a JSON body: how many of its bytes are the text. What follows the text are the byte
    // arrays that the text names by raw markers, one after another.
    std::size_t text_length = 0;
};

class CallTickets {
  public:
    // At most this many tickets of a page are live; a further one voids the oldest.
    static constexpr std::size_t kMaxLive = 16;

    // A fresh ticket for a call of `page`; fails only when the system has no randomness.
    support::Result<std::string> issue(std::uint64_t page, TicketedCall call);
    // The call of a live ticket of `page`, which is then used up; nothing for any other text.
    std::optional<TicketedCall> take(std::string_view ticket, std::uint64_t page);

  private:
    void keep_only(std::uint64_t page);

    std::uint64_t page_ = 0;
    std::vector<std::pair<std::string, TicketedCall>> live_;
};

} // namespace platform::host
