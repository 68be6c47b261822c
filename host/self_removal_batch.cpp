#include "host/self_removal_batch.h"

namespace tsj {

namespace {

// Byte-wise is safe in the ANSI code pages this runs under: double-byte characters' second
// bytes start at 0x40, so a '%' byte is always a '%' character.
Text quoted_for_batch(const Text& path) {
    Text out = "\"";
    for (char c : path) {
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

}  // namespace

Text self_removal_batch(const Text& exe_path) {
    const Text path = quoted_for_batch(exe_path);
    // Started without a console, it has nowhere to echo to: the echo is saved.
    return "@echo off\r\n"
           ":del\r\n"
           "del " +
           path +
           "\r\n"
           "set /a tsj_pass+=1\r\n"
           "if %tsj_pass% gtr 20 if exist " +
           path +
           " \"%SystemRoot%\\system32\\ping.exe\" -n 2 127.0.0.1 >nul\r\n"
           "if exist " +
           path +
           " if %tsj_pass% lss 80 goto del\r\n"
           "del %0";
}

}  // namespace tsj
