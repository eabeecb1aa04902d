#pragma once

#include <optional>
#include <string>

// The Qt platform to open windows on, when a display really answers: the first entry of
// QT_QPA_PLATFORM whose plugin is installed and whose display accepts a connection, or else a
// Wayland or X display named by WAYLAND_DISPLAY or DISPLAY that accepts one. None means the
// program runs headless: a display that is named but stale (a login's DISPLAY left in cron)
// must not stop a scheduled job.
std::optional<std::string> AnsweringPlatform();
