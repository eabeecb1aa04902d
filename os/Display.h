#pragma once

#include <string>

// The display servers the windows may be opened on. Only the windows module links this: a batch
// run never asks.
namespace os {

// Whether the X display `display` (as DISPLAY names it) accepts a connection. Waits as long as the
// server takes to answer, which for one on another host may be minutes.
bool XDisplayAccepts(const std::string& display);

}  // namespace os
