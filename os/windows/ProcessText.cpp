#include "os/windows/Native.h"

#include <cstdio>
#include <io.h>
#include <iostream>
#include <shellapi.h>
#include <streambuf>
#include <string>
#include <vector>

namespace os::windows {

namespace {

// How much of `text` is whole UTF-8 characters: all but the start of a sequence whose other bytes
// have not come yet.
std::size_t WholeCharacters(const std::string& text)
{
    std::size_t start = text.size();
    for (std::size_t back = 0; back < 3 && start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80; ++back)
        --start;
    if (start == 0)
        return text.size();
    const std::size_t length = windows::SequenceLength(static_cast<unsigned char>(text[start - 1]));
    return text.size() - (start - 1) < length ? start - 1 : text.size();
}

// A standard stream of the C library that is handed the core's text, UTF-8: a console is given its
// characters, which it shows whatever its code page; a file or a pipe gets the ANSI code page, as
// Windows programs write there and as cmd's type and Notepad read it ('?' for what it lacks).
class TextStream : public std::streambuf {
public:
    explicit TextStream(std::FILE* stream) : stream_(stream)
    {
        DWORD mode = 0;
        const int descriptor = ::_fileno(stream);
        console_ = descriptor >= 0 ? reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)) : INVALID_HANDLE_VALUE;
        if (console_ == INVALID_HANDLE_VALUE || !::GetConsoleMode(console_, &mode))
            console_ = nullptr;
    }

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        pending_ += traits_type::to_char_type(c);
        WriteWhole();
        return c;
    }

    std::streamsize xsputn(const char* text, std::streamsize size) override
    {
        pending_.append(text, static_cast<std::size_t>(size));
        WriteWhole();
        return size;
    }

    int sync() override { return console_ || std::fflush(stream_) == 0 ? 0 : -1; }

private:
    // Writes at once what is whole of the pending text: the C library buffers a file's bytes.
    void WriteWhole()
    {
        const std::size_t whole = WholeCharacters(pending_);
        const std::wstring wide = WideText(pending_.substr(0, whole));
        pending_.erase(0, whole);
        if (wide.empty())
            return;
        if (console_) {
            DWORD written = 0;
            (void)::WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
            return;
        }
        const int size = static_cast<int>(wide.size());
        std::string bytes(
            static_cast<std::size_t>(::WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr)), '\0');
        (void)::WideCharToMultiByte(CP_ACP, 0, wide.data(), size, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr);
        (void)std::fwrite(bytes.data(), 1, bytes.size(), stream_);
    }

    std::FILE* stream_;
    HANDLE console_ = nullptr;
    std::string pending_;
};

}  // namespace

void WriteStandardStreamsAsText()
{
    // Kept to the program's end: the streams may be written to until the last static object goes.
    static TextStream* const output = new TextStream(stdout);  // NOLINT(cppcoreguidelines-owning-memory)
    static TextStream* const errors = new TextStream(stderr);  // NOLINT(cppcoreguidelines-owning-memory)
    std::cout.rdbuf(output);
    std::cerr.rdbuf(errors);
    std::clog.rdbuf(errors);
}

void TakeArgumentsAsText(int& argc, char**& argv)
{
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!words)
        return;  // the C library's, which may lack a character or two
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    for (int i = 0; i < count; ++i)
        texts.push_back(TextOf(words[i]));
    ::LocalFree(words);
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    argc = count;
    argv = pointers.data();
}

}  // namespace os::windows
