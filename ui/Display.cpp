#include "ui/Display.h"

#include "os/Display.h"
#include "os/System.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QStringList>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

namespace {

// An X server on another host may take minutes to refuse; a scheduled job does not wait for it.
constexpr auto XAnswerTimeout = std::chrono::seconds(5);

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before any thread starts
    return value ? value : "";
}

// Whether Qt can load the platform: one of its plugin folders holds a plugin with that key.
// Only the plugins' metadata is read; nothing is loaded.
bool PlatformPluginFound(const std::string& name)
{
    QStringList folders;
    if (const QString own = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !own.isEmpty())
        folders << own;
    for (const QString& path : QCoreApplication::libraryPaths())
        folders << path + "/platforms";
    const QString key = QString::fromStdString(name);
    for (const QString& folder : folders) {
        for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
            const QJsonObject meta = QPluginLoader(file.absoluteFilePath()).metaData().value("MetaData").toObject();
            for (const auto& each : meta.value("Keys").toArray())
                if (each.toString().compare(key, Qt::CaseInsensitive) == 0)
                    return true;
        }
    }
    return false;
}

// Tries the connection on a thread of its own so that the wait is bounded; an unanswered try
// is left behind and ends with the process.
bool XDisplayAnswers()
{
    const std::string display = Environment("DISPLAY");
    if (display.empty())
        return false;
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> answered = answer->get_future();
    try {
        std::thread([answer, display] { answer->set_value(os::XDisplayAccepts(display)); }).detach();
    } catch (const std::system_error&) {
        return os::XDisplayAccepts(display);  // no thread to spare: ask directly
    }
    return answered.wait_for(XAnswerTimeout) == std::future_status::ready && answered.get();
}

// A compositor listens on a socket in the runtime folder (or at an absolute path).
bool WaylandDisplayAnswers()
{
    std::string socketPath = Environment("WAYLAND_DISPLAY");
    if (socketPath.empty())
        socketPath = "wayland-0";
    if (socketPath.front() != '/') {
        const std::string runtime = Environment("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return false;
        socketPath = runtime + "/" + socketPath;
    }
    return os::LocalSocketAnswers(socketPath);
}

// A platform Qt can load and, where it has a display server, whose server answers. Others
// (offscreen, vnc, eglfs, ...) named outright count as they are.
bool PlatformAnswers(const std::string& name)
{
    if (!PlatformPluginFound(name))
        return false;
    if (name == "xcb")
        return XDisplayAnswers();
    if (name.starts_with("wayland"))
        return WaylandDisplayAnswers();
    return true;
}

}  // namespace

std::optional<std::string> AnsweringPlatform()
{
    // Qt's own form: "name" or "name:options", several separated by ";" and tried in turn.
    if (const QString named = qEnvironmentVariable("QT_QPA_PLATFORM"); !named.isEmpty()) {
        for (const QString& entry : named.split(';', Qt::SkipEmptyParts))
            if (PlatformAnswers(entry.section(':', 0, 0).trimmed().toStdString()))
                return entry.toStdString();
        return std::nullopt;
    }
    if (!Environment("WAYLAND_DISPLAY").empty() && PlatformAnswers("wayland"))
        return "wayland";
    if (!Environment("DISPLAY").empty() && PlatformAnswers("xcb"))
        return "xcb";
    return std::nullopt;
}
