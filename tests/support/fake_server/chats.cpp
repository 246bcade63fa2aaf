// chats.cpp — the fake server's chats and their messages.
#include "fake.hpp"

namespace fake {

void install_chats(httplib::Server&, Fake&) {}

}  // namespace fake
