/* tolvan_sj_job.h: writes the updater's job file and starts the updater, for the
 * applications that ship tolvan_sj beside their executable.
 *
 * One header, nothing to link: it needs only the C standard library and the platform
 * (<windows.h> on Windows, POSIX on Linux), and compiles as C (C89 with `inline` where the
 * compiler has it) and as C++. Every function is static inline, so including it in several
 * files of one program is fine.
 *
 * Texts are taken as the bytes given and written as such, hex-coded: they must be in the
 * code page the updater reads them in, which is the caller's own narrow code page -- the
 * ANSI code page on Windows (GBK, code page 936, on Chinese Windows), UTF-8 on Linux. A
 * program that holds its texts as wide strings converts them with WideCharToMultiByte(CP_ACP,
 * ...) first.
 *
 * Usage:
 *
 *     #include "tolvan_sj_job.h"
 *
 *     tsj_job job;
 *     tsj_job_result result;
 *     tsj_job_init(&job);
 *     job.download_url = "https://example.com/builds/demo-2.exe";
 *     job.target_name = "demo";                      (demo.exe in the updater's folder;
 *                                                     demo on Linux, or a demo.exe there)
 *     job.display_name = "Demo 2.0";
 *     job.fail_page = "https://example.com/download";
 *     job.sha256 = NULL;                             (or the 64 hex digits of the build)
 *     job.signature = NULL;                          (or the bytes of the build's signature
 *                                                     file, with job.signature_size)
 *     job.healthy_seconds = 30;                      (0: no check; 1 to 120: the new build
 *                                                     confirms its start in that time, or
 *                                                     the old build comes back)
 *     result = tsj_job_write(updater_folder, &job);
 *     if (result == TSJ_JOB_OK) result = tsj_job_start(updater_folder);
 *     if (result == TSJ_JOB_OK)
 *         quit_soon();                               (the updater ends this program anyway)
 *     else
 *         report(tsj_job_result_text(result));
 *
 * The updater's folder is given without or with a trailing separator. The job file is
 * "tolvan_sj.ini" in it; the updater is "tolvan_sj.exe" there on Windows, "tolvan_sj" on
 * Linux.
 *
 * The updater deletes itself after every run, so an application carries it inside its own
 * executable and writes it out before each update (README, "Shipping the updater"):
 *
 *     char folder[1024];
 *     if (tsj_own_folder(folder, sizeof folder) == TSJ_JOB_OK &&
 *         tsj_updater_write_resource(folder, TSJ_UPDATER_RESOURCE) == TSJ_JOB_OK &&
 *         tsj_job_write(folder, &job) == TSJ_JOB_OK)
 *         tsj_job_start(folder);
 *
 * With job.healthy_seconds, the new build says that it started well once it has come up
 * (its main window shown, its settings read), every time it starts:
 *
 *     tsj_job_confirm_started("demo");               (does nothing when no updater waits)
 *
 * A program of several files (a feed that names a set: README, "Release feed") asks first,
 * before it loads a library or reads a data file of its own, whether the updater was cut
 * short in the middle of swapping them, and if so lets it finish instead of going on:
 *
 *     if (tsj_job_swap_pending("demo")) {            (after tsj_job_confirm_started)
 *         write_feed_job_and_start_updater();        (as at every launch, below)
 *         exit(0);                                   (the updater starts the program again
 *     }                                               when it completed the swap)
 *
 * Or let the updater find the newest build itself, from the publisher's signed release feed
 * (README, "Release feed"); an updater built with the publisher's key is needed for it:
 *
 *     tsj_job_init(&job);
 *     job.feed_url = "https://example.com/builds/demo.feed";
 *     job.current_version = "2.0.3";                 (or, on Windows, from the program's
 *                                                     own version resource:
 *                                                     tsj_job_own_version(version,
 *                                                     sizeof version) and job.current_version
 *                                                     = version)
 *     job.target_name = "demo";
 *     job.fail_page = "https://example.com/download";
 *     if (tsj_job_write(updater_folder, &job) == TSJ_JOB_OK) tsj_job_start(updater_folder);
 *
 * Started so at every launch, it ends quietly (result up_to_date or not_yet) when there is
 * nothing new for this installation.
 *
 * How the last update went, for instance when the new build starts:
 *
 *     char word[32];
 *     if (tsj_job_last_result_in(folder, "demo", word, sizeof word) == TSJ_JOB_OK &&
 *         strcmp(word, "updated") != 0)
 *         show_support_hint(word);                   (e.g. "hash_mismatch")
 */
#ifndef TOLVAN_SJ_JOB_H
#define TOLVAN_SJ_JOB_H

#include <stddef.h>
#include <string.h>

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define TSJ_JOB_API static inline
#elif defined(__GNUC__) || defined(_MSC_VER)
#define TSJ_JOB_API static __inline
#else
#define TSJ_JOB_API static
#endif

/* The rules that the updater applies too. It compiles these very functions, with
 * TSJ_JOB_RULES_ONLY defined before the header's first inclusion, which then holds them
 * alone and needs nothing of the platform. Texts are given with their length; a NUL byte
 * counts as a byte. */

/* ASCII letters compared without regard to case; every other byte as it is. */
TSJ_JOB_API int tsj_job_same_letters(const char *a, const char *b, size_t length)
{
    size_t i;
    for (i = 0; i < length; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
        if (x != y) return 0;
    }
    return 1;
}

/* Windows opens a device, not a file, for these names in any case, also with an extension
 * ("nul.txt"): it looks at the part before the first dot, without the blanks that end it
 * ("nul .txt" is NUL too). */
TSJ_JOB_API int tsj_job_is_device_name(const char *name, size_t length)
{
    static const char *const devices[] = {"con", "prn", "aux", "nul"};
    const char *dot = (const char *)memchr(name, '.', length);
    size_t base = dot != NULL ? (size_t)(dot - name) : length, i;
    while (base > 0 && name[base - 1] == ' ') --base;
    if (base == 3) {
        for (i = 0; i < sizeof devices / sizeof devices[0]; ++i)
            if (tsj_job_same_letters(name, devices[i], 3)) return 1;
    }
    return base == 4 &&
           (tsj_job_same_letters(name, "com", 3) || tsj_job_same_letters(name, "lpt", 3)) &&
           name[3] >= '1' && name[3] <= '9';
}

/* 1 when name can only name a file inside the folder it is joined to: not empty, no path
 * separator, drive colon, control byte or * ? " < > |, not "." or "..", no reserved device
 * name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any case and with any extension),
 * no trailing dot or blank (Windows drops them, so the file would get another name), and not
 * the updater's own name. A backslash counts even where it is the second byte of a
 * double-byte character: the Linux port takes every backslash for a separator. */
TSJ_JOB_API int tsj_job_name_is_plain(const char *name, size_t length)
{
    size_t i;
    if (length == 0 || name[length - 1] == '.' || name[length - 1] == ' ') return 0;
    for (i = 0; i < length; ++i) {
        unsigned char byte = (unsigned char)name[i];
        if (byte < 0x20 || strchr("\\/:*?\"<>|", byte) != NULL) return 0;
    }
    if (tsj_job_is_device_name(name, length)) return 0;
    return !(length == 9 && tsj_job_same_letters(name, "tolvan_sj", 9));
}

/* The bounds of a build of several files that a release feed names. Eight levels and 200
 * bytes leave room under Windows' 260-character path for an application folder of some
 * depth and the updater's own endings; 512 files is more than a real application ships, and
 * a list of that many fits a feed's 64 KiB while their paths are a few dozen bytes long. */
#define TSJ_JOB_PATH_PARTS_MAX 8
#define TSJ_JOB_PATH_MAX 200
#define TSJ_JOB_SET_FILES_MAX 512

/* 1 when part occurs in text, ASCII letters compared without regard to case. */
TSJ_JOB_API int tsj_job_holds_letters(const char *text, size_t length, const char *part)
{
    size_t n = strlen(part), i;
    for (i = 0; n > 0 && i + n <= length; ++i)
        if (tsj_job_same_letters(text + i, part, n)) return 1;
    return 0;
}

/* 1 when path, relative to the application's folder with '/' between its parts, names a
 * file that a build of several files may hold: 1 to TSJ_JOB_PATH_PARTS_MAX parts of which
 * each passes tsj_job_name_is_plain (so no "..", ".", drive, device, backslash or ':', and
 * with that no alternate data stream), at most TSJ_JOB_PATH_MAX bytes of printable ASCII,
 * and no part that is the updater's own: none beginning with "tolvan_sj" (the updater, its
 * job file) and none holding ".tolvan" or "." and old_suffix (the files it keeps beside a
 * target), letters in any case, and no '~' before a digit (a short name's shape). ASCII
 * alone, since the publisher's machine and the user's need not share a code page. old_suffix
 * may be NULL. */
TSJ_JOB_API int tsj_job_path_is_plain(const char *path, size_t length, const char *old_suffix)
{
    size_t begin = 0, end, i, parts = 0, suffix_length;
    if (length == 0 || length > TSJ_JOB_PATH_MAX) return 0;
    for (i = 0; i < length; ++i) {
        if ((unsigned char)path[i] < 0x20 || (unsigned char)path[i] > 0x7E) return 0;
        /* Windows may give any file a short name such as TOLVAN~1.INI: a part of that shape
         * could name the updater's own files, or another file of the set, under a second name. */
        if (path[i] == '~' && i + 1 < length && path[i + 1] >= '0' && path[i + 1] <= '9') return 0;
    }
    if (tsj_job_holds_letters(path, length, ".tolvan")) return 0;
    suffix_length = old_suffix != NULL ? strlen(old_suffix) : 0;
    for (i = 0; suffix_length > 0 && i + suffix_length < length; ++i)
        if (path[i] == '.' && tsj_job_same_letters(path + i + 1, old_suffix, suffix_length))
            return 0;
    while (begin <= length) {
        for (end = begin; end < length && path[end] != '/'; ++end) {
        }
        if (++parts > TSJ_JOB_PATH_PARTS_MAX || !tsj_job_name_is_plain(path + begin, end - begin))
            return 0;
        if (end - begin >= 9 && tsj_job_same_letters(path + begin, "tolvan_sj", 9)) return 0;
        begin = end + 1;
    }
    return 1;
}

/* 1 when two paths of one build cannot both be files of it: the same path in another letter
 * case (one file on Windows), or one of them a folder of the other. */
TSJ_JOB_API int tsj_job_paths_clash(const char *a, size_t a_length, const char *b, size_t b_length)
{
    if (a_length > b_length) {
        const char *path = a;
        size_t length = a_length;
        a = b, a_length = b_length, b = path, b_length = length;
    }
    return tsj_job_same_letters(a, b, a_length) && (a_length == b_length || b[a_length] == '/');
}

/* 1 when text is 1 to 4 decimal numbers of 1 to 9 digits separated by dots. */
TSJ_JOB_API int tsj_job_text_is_version(const char *text, size_t length)
{
    int numbers = 1, digits = 0;
    size_t i;
    for (i = 0; i < length; ++i) {
        if (text[i] == '.') {
            if (digits == 0 || ++numbers > 4) return 0;
            digits = 0;
        } else if (text[i] < '0' || text[i] > '9' || ++digits > 9) {
            return 0;
        }
    }
    return digits > 0;
}

/* 1 for an http or https address with something after the scheme. */
TSJ_JOB_API int tsj_job_text_is_web_address(const char *text, size_t length)
{
    if (length > 7 && tsj_job_same_letters(text, "http://", 7)) return 1;
    return length > 8 && tsj_job_same_letters(text, "https://", 8);
}

/* The tag of the path of a target ("<folder>\<name>.exe"), which the updater's lock, its
 * staged files and its log lines carry: FNV-1a over the path's bytes, as 8 lower-case hex
 * digits and a NUL. With fold_case, ASCII letters count in lower case: for a file system
 * that takes two spellings in another case for one path (Windows'), so that they share one
 * tag; Linux's tell them apart, and so do their tags. */
TSJ_JOB_API void tsj_job_path_tag(const char *path, size_t length, int fold_case, char tag[9])
{
    static const char digits[] = "0123456789abcdef";
    unsigned long h = 2166136261UL;
    size_t i;
    for (i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)path[i];
        if (fold_case && c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
        h = ((h ^ c) * 16777619UL) & 0xFFFFFFFFUL;
    }
    for (i = 0; i < 8; ++i) tag[i] = digits[(h >> (28 - 4 * i)) & 0x0F];
    tag[8] = '\0';
}

#ifndef TSJ_JOB_RULES_ONLY

#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#ifdef _MSC_VER
#pragma comment(lib, "shell32.lib")
#endif
#else
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

/* Whether the platform's file system takes names that differ only in letter case for one, as
 * tsj_job_path_tag's fold_case. */
#ifdef _WIN32
#define TSJ_JOB_FOLDS_CASE 1
#define TSJ_JOB_SEPARATOR '\\'
#define TSJ_JOB_UPDATER_NAME "tolvan_sj.exe"
#else
#define TSJ_JOB_FOLDS_CASE 0
#define TSJ_JOB_SEPARATOR '/'
#define TSJ_JOB_UPDATER_NAME "tolvan_sj"
#endif
#define TSJ_JOB_FILE_NAME "tolvan_sj.ini"
/* The name of the updater's staging folder, where its log and the start confirmations are:
 * an updater built with TSJ_STAGING_FOLDER (README, Settings) needs the same name here,
 * defined before this header is included. */
#ifndef TSJ_JOB_STAGING_FOLDER
#define TSJ_JOB_STAGING_FOLDER "tolvan"
#endif
/* The name under which README's recipe embeds the updater as an RCDATA resource. */
#define TSJ_UPDATER_RESOURCE "TOLVAN_SJ"

/* The updater reads a stored value through a 10,240-byte buffer, so a hex form longer than
 * 10,239 digits would be cut; a text of more bytes than this cannot arrive whole. */
#define TSJ_JOB_TEXT_LIMIT 5119

/* How long the writers wait, in tenths of a second, for the last run of the updater in the
 * folder to end (tsj_updater_write, tsj_job_write): once a new build has confirmed its start,
 * the updater that started it needs well under a second to finish, and its self-removal on
 * Windows a few more. */
#define TSJ_JOB_WAIT_TENTHS 100

/* The longest interval between two requests of a feed that the updater takes, in hours (a
 * year). */
#define TSJ_JOB_CHECK_HOURS_MAX 8760

/* The longest wait for a new build's confirmation that the updater takes, in seconds. */
#define TSJ_JOB_HEALTHY_MAX 120

/* The longest release feed the updater reads, its signature line included: a longer one is
 * refused by every installation. */
#define TSJ_JOB_FEED_LIMIT 65536
/* How far past the user's clock a feed's publication time may lie before the updater refuses
 * the feed, in seconds. */
#define TSJ_JOB_FEED_CLOCK_SKEW 86400

/* A signature is as long as the publisher's RSA modulus: 2048 to 4096 bits. */
#define TSJ_JOB_SIGNATURE_MIN 256
#define TSJ_JOB_SIGNATURE_MAX 512

typedef struct tsj_job {
    const char *download_url; /* required: where the new executable is fetched from */
    const char *target_name;  /* required: base name of the executable, without ".exe" */
    const char *display_name; /* shown in the ready notice; NULL writes it empty */
    const char *fail_page;    /* opened when the replacement fails; NULL writes it empty */
    const char *sha256; /* 64 hex digits of the new build, either case; NULL leaves the key out */
    /* The new build's signature as openssl dgst -sha256 -sign writes it, required by an
     * updater built with a public key; NULL leaves the key out. */
    const unsigned char *signature;
    size_t signature_size;
    /* 1 to TSJ_JOB_HEALTHY_MAX: the seconds the new build has to call tsj_job_confirm_started
     * before the updater ends it and puts the old build back; 0 leaves the key out. */
    int healthy_seconds;
    /* In place of download_url (never with it): the publisher's release feed, from which the
     * updater takes the newest build, its digest, signature and size. */
    const char *feed_url;
    /* Required with feed_url: the running build's version, 1 to 4 decimal numbers separated
     * by dots ("2.0.3"); only a newer feed version is installed. */
    const char *current_version;
    /* Nonzero for a machine without a user at the screen: no notice, the build installed once
     * the program is not running, nothing asked to close or ended, and no failure shown in a
     * box; 0 leaves the key out. */
    int quiet;
    /* Nonzero for a window with the download's progress and Cancel, shown once the download
     * has lasted about two seconds; 0 leaves the key out, and the download stays unseen. */
    int show_progress;
    /* With feed_url, 1 to TSJ_JOB_CHECK_HOURS_MAX: a run within these hours of the last check
     * that found nothing to fetch ends without asking the feed; 0 leaves the key out. */
    int check_hours;
} tsj_job;

typedef enum tsj_job_result {
    TSJ_JOB_OK = 0,
    TSJ_JOB_MISSING_URL,   /* download_url NULL or empty: the updater would do nothing */
    TSJ_JOB_MISSING_NAME,  /* target_name NULL or empty: likewise */
    TSJ_JOB_BAD_SHA256,    /* sha256 given but not exactly 64 hex digits */
    TSJ_JOB_TEXT_TOO_LONG, /* a text longer than TSJ_JOB_TEXT_LIMIT bytes */
    TSJ_JOB_NO_FOLDER,     /* updater_folder NULL or empty */
    TSJ_JOB_NO_MEMORY,
    TSJ_JOB_CANNOT_CREATE, /* the job file could not be created (folder missing, no rights) */
    TSJ_JOB_CANNOT_WRITE,  /* writing or closing the job file failed; the file is removed */
    TSJ_JOB_CANNOT_START,  /* the updater could not be started (missing, not executable) */
    TSJ_JOB_NAME_HAS_EXE,  /* target_name ends in ".exe": the updater adds it, giving "x.exe.exe" */
    TSJ_JOB_BAD_NAME,      /* target_name is no name the updater accepts: see tsj_job_check_name */
    TSJ_JOB_BAD_URL,       /* download_url is not an http or https address */
    TSJ_JOB_BAD_FAIL_PAGE, /* fail_page given but not an http or https address */
    TSJ_JOB_BUFFER_TOO_SMALL, /* the answer does not fit the caller's buffer */
    TSJ_JOB_NO_OWN_PATH,      /* the calling program's own executable cannot be found */
    TSJ_JOB_NO_UPDATER,       /* no updater bytes given, or no updater resource in the program */
    TSJ_JOB_CANNOT_REPLACE, /* the updater already in the folder cannot be replaced (it may run) */
    TSJ_JOB_NO_STAGING,     /* the user's staging folder cannot be found (no profile) */
    TSJ_JOB_NO_LOG,         /* the updater has left no log for this target */
    TSJ_JOB_NO_RESULT, /* the log's last run has no result yet: it still runs, or was cut short */
    TSJ_JOB_BAD_SIGNATURE,         /* signature given but not TSJ_JOB_SIGNATURE_MIN to _MAX bytes */
    TSJ_JOB_UPDATER_CANNOT_CREATE, /* the updater's file could not be created (folder missing, no
                                      rights) */
    TSJ_JOB_UPDATER_CANNOT_WRITE,  /* writing or closing the updater's file failed; it is removed */
    TSJ_JOB_BAD_HEALTHY_SECONDS,   /* healthy_seconds not 0 and not 1 to TSJ_JOB_HEALTHY_MAX */
    TSJ_JOB_URL_AND_FEED,    /* both download_url and feed_url: the updater would refuse the job */
    TSJ_JOB_BAD_FEED_URL,    /* feed_url is not an http or https address */
    TSJ_JOB_MISSING_VERSION, /* feed_url without current_version */
    TSJ_JOB_BAD_VERSION,     /* a version that is not 1 to 4 decimal numbers separated by dots */
    TSJ_JOB_NO_VERSION_INFO, /* the program has no version resource to take its version from */
    TSJ_JOB_BAD_CHECK_HOURS  /* check_hours not 0 and not 1 to TSJ_JOB_CHECK_HOURS_MAX */
} tsj_job_result;

TSJ_JOB_API const char *tsj_job_result_text(tsj_job_result result)
{
    switch (result) {
    case TSJ_JOB_OK: return "done";
    case TSJ_JOB_MISSING_URL: return "the download URL is missing";
    case TSJ_JOB_MISSING_NAME: return "the target name is missing";
    case TSJ_JOB_BAD_SHA256: return "the SHA-256 is not 64 hex digits";
    case TSJ_JOB_TEXT_TOO_LONG: return "a text is longer than the updater can read";
    case TSJ_JOB_NO_FOLDER: return "the updater folder is missing";
    case TSJ_JOB_NO_MEMORY: return "out of memory";
    case TSJ_JOB_CANNOT_CREATE: return "the job file cannot be created in the updater folder";
    case TSJ_JOB_CANNOT_WRITE: return "the job file cannot be written";
    case TSJ_JOB_CANNOT_START: return "the updater cannot be started";
    case TSJ_JOB_NAME_HAS_EXE:
        return "the target name must be given without .exe (the updater adds it)";
    case TSJ_JOB_BAD_NAME: return "the target name is not a plain file name the updater accepts";
    case TSJ_JOB_BAD_URL: return "the download URL is not an http or https address";
    case TSJ_JOB_BAD_FAIL_PAGE: return "the fail page is not an http or https address";
    case TSJ_JOB_BUFFER_TOO_SMALL: return "the buffer is too small";
    case TSJ_JOB_NO_OWN_PATH: return "the program's own executable cannot be found";
    case TSJ_JOB_NO_UPDATER: return "there is no updater to write out";
    case TSJ_JOB_CANNOT_REPLACE: return "the updater in the folder cannot be replaced";
    case TSJ_JOB_NO_STAGING: return "the user's staging folder cannot be found";
    case TSJ_JOB_NO_LOG: return "the updater has left no log for this target";
    case TSJ_JOB_NO_RESULT:
        return "the updater's last run has no result (still running, or cut short)";
    case TSJ_JOB_BAD_SIGNATURE: return "the signature is not of an RSA key of 2048 to 4096 bits";
    case TSJ_JOB_UPDATER_CANNOT_CREATE: return "the updater cannot be written into the folder";
    case TSJ_JOB_UPDATER_CANNOT_WRITE: return "the updater's file cannot be written";
    case TSJ_JOB_BAD_HEALTHY_SECONDS:
        return "the seconds to wait for the new build are not 1 to 120";
    case TSJ_JOB_URL_AND_FEED: return "a job names either a download URL or a feed, not both";
    case TSJ_JOB_BAD_FEED_URL: return "the feed is not an http or https address";
    case TSJ_JOB_MISSING_VERSION: return "a feed job needs the running build's version";
    case TSJ_JOB_BAD_VERSION: return "the version is not 1 to 4 decimal numbers separated by dots";
    case TSJ_JOB_NO_VERSION_INFO: return "the program has no version resource";
    case TSJ_JOB_BAD_CHECK_HOURS:
        return "the hours between two checks of the feed are not 1 to 8760";
    }
    return "unknown result";
}

TSJ_JOB_API void tsj_job_init(tsj_job *job)
{
    memset(job, 0, sizeof *job);
}

TSJ_JOB_API int tsj_job_is_sha256(const char *text)
{
    size_t i;
    for (i = 0; i < 64; ++i) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return 0;
    }
    return text[64] == '\0';
}

/* 1 when text is 1 to 4 decimal numbers of 1 to 9 digits separated by dots ("2.0.3"), the
 * versions that the updater compares number by number. */
TSJ_JOB_API int tsj_job_is_version(const char *text)
{
    return tsj_job_text_is_version(text, strlen(text));
}

TSJ_JOB_API int tsj_job_ends_with_exe(const char *name)
{
    size_t length = strlen(name);
    return length >= 4 && tsj_job_same_letters(name + length - 4, ".exe", 4);
}

/* TSJ_JOB_OK when the updater would take name as its target: a plain file name (see
 * tsj_job_name_is_plain) without ".exe". */
TSJ_JOB_API tsj_job_result tsj_job_check_name(const char *name)
{
    if (name == NULL || name[0] == '\0') return TSJ_JOB_MISSING_NAME;
    if (tsj_job_ends_with_exe(name)) return TSJ_JOB_NAME_HAS_EXE;
    return tsj_job_name_is_plain(name, strlen(name)) ? TSJ_JOB_OK : TSJ_JOB_BAD_NAME;
}

/* The updater fetches, and opens as a fail page, only http and https addresses, and never
 * the bare scheme ("http://" names no server). */
TSJ_JOB_API int tsj_job_is_web_address(const char *text)
{
    return tsj_job_text_is_web_address(text, strlen(text));
}

/* "<folder><separator><name>", not doubling a separator the folder already ends with; NULL
 * when out of memory. The caller frees it. */
TSJ_JOB_API char *tsj_job_path_in(const char *folder, const char *name)
{
    size_t folder_length = strlen(folder), name_length = strlen(name);
    int has_separator = folder_length > 0 && (folder[folder_length - 1] == TSJ_JOB_SEPARATOR
#ifdef _WIN32
                                              || folder[folder_length - 1] == '/'
#endif
                                             );
    char *path = (char *)malloc(folder_length + 1 + name_length + 1);
    if (path == NULL) return NULL;
    memcpy(path, folder, folder_length);
    if (!has_separator) path[folder_length++] = TSJ_JOB_SEPARATOR;
    memcpy(path + folder_length, name, name_length + 1);
    return path;
}

/* Writes text hex-coded: two upper-case digits per byte, high half first. */
TSJ_JOB_API void tsj_job_put_hex(FILE *file, const char *text)
{
    static const char digits[] = "0123456789ABCDEF";
    const unsigned char *byte = (const unsigned char *)text;
    for (; *byte != '\0'; ++byte) {
        putc(digits[*byte >> 4], file);
        putc(digits[*byte & 0x0F], file);
    }
}

/* The bytes as lower-case hex digits, NUL-terminated; NULL when out of memory. The caller
 * frees it. The job file's values are texts, which a zero byte would end, so binary values
 * are stored as digits (and those digits in hex form, like every value). */
TSJ_JOB_API char *tsj_job_digits_of(const unsigned char *bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    char *text = (char *)malloc(2 * size + 1);
    size_t i;
    if (text == NULL) return NULL;
    for (i = 0; i < size; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    text[2 * size] = '\0';
    return text;
}

TSJ_JOB_API void tsj_job_put_line(FILE *file, const char *key, const char *value)
{
    tsj_job_put_hex(file, key);
    putc('=', file);
    tsj_job_put_hex(file, value != NULL ? value : "");
    /* Written in binary mode on every platform so the line ends are CR LF, as Windows INI
     * files have them, whoever writes the file. */
    fputs("\r\n", file);
}

/* A flag key is written as "1" when set and left out otherwise. */
TSJ_JOB_API void tsj_job_put_flag(FILE *file, const char *key, int set)
{
    if (set) tsj_job_put_line(file, key, "1");
}

TSJ_JOB_API void tsj_job_wait_for_updater(const char *folder, const char *target_name);

/* Checks the job and writes it as "tolvan_sj.ini" into updater_folder, replacing an earlier
 * one. Nothing is written when the job is not valid: a job the updater would refuse or
 * misread gets its own result here, where the application can still tell its user, since
 * the updater's own answer to it is to do nothing. While an updater still runs for the same
 * target in that folder, it first waits for it to end, up to TSJ_JOB_WAIT_TENTHS tenths of
 * a second (tsj_job_wait_for_updater), so that the job started next is not met as busy. */
TSJ_JOB_API tsj_job_result tsj_job_write(const char *updater_folder, const tsj_job *job)
{
    const char *texts[7];
    char *path, *signature = NULL;
    FILE *file;
    size_t i;
    int failed;
    int has_url = job->download_url != NULL && job->download_url[0] != '\0';
    int has_feed = job->feed_url != NULL && job->feed_url[0] != '\0';

    tsj_job_result name_check;

    if (has_url && has_feed) return TSJ_JOB_URL_AND_FEED;
    if (!has_url && !has_feed) return TSJ_JOB_MISSING_URL;
    name_check = tsj_job_check_name(job->target_name);
    if (name_check != TSJ_JOB_OK) return name_check;
    if (has_url && !tsj_job_is_web_address(job->download_url)) return TSJ_JOB_BAD_URL;
    if (has_feed && !tsj_job_is_web_address(job->feed_url)) return TSJ_JOB_BAD_FEED_URL;
    if (has_feed && (job->current_version == NULL || job->current_version[0] == '\0'))
        return TSJ_JOB_MISSING_VERSION;
    if (has_feed && !tsj_job_is_version(job->current_version)) return TSJ_JOB_BAD_VERSION;
    if (job->fail_page != NULL && job->fail_page[0] != '\0' &&
        !tsj_job_is_web_address(job->fail_page))
        return TSJ_JOB_BAD_FAIL_PAGE;
    if (job->sha256 != NULL && !tsj_job_is_sha256(job->sha256)) return TSJ_JOB_BAD_SHA256;
    if (job->signature != NULL && (job->signature_size < TSJ_JOB_SIGNATURE_MIN ||
                                   job->signature_size > TSJ_JOB_SIGNATURE_MAX))
        return TSJ_JOB_BAD_SIGNATURE;
    if (job->healthy_seconds < 0 || job->healthy_seconds > TSJ_JOB_HEALTHY_MAX)
        return TSJ_JOB_BAD_HEALTHY_SECONDS;
    if (job->check_hours < 0 || job->check_hours > TSJ_JOB_CHECK_HOURS_MAX)
        return TSJ_JOB_BAD_CHECK_HOURS;
    texts[0] = job->download_url;
    texts[1] = job->target_name;
    texts[2] = job->display_name;
    texts[3] = job->fail_page;
    texts[4] = job->sha256;
    texts[5] = has_feed ? job->feed_url : NULL;
    texts[6] = has_feed ? job->current_version : NULL;
    for (i = 0; i < 7; ++i)
        if (texts[i] != NULL && strlen(texts[i]) > TSJ_JOB_TEXT_LIMIT) return TSJ_JOB_TEXT_TOO_LONG;
    if (updater_folder == NULL || updater_folder[0] == '\0') return TSJ_JOB_NO_FOLDER;

    if (job->signature != NULL) {
        signature = tsj_job_digits_of(job->signature, job->signature_size);
        if (signature == NULL) return TSJ_JOB_NO_MEMORY;
    }
    path = tsj_job_path_in(updater_folder, TSJ_JOB_FILE_NAME);
    if (path == NULL) {
        free(signature);
        return TSJ_JOB_NO_MEMORY;
    }
    /* A job for an updater that still runs for this target would meet its lock and end busy,
     * lost: the first launch of a new build that checks at once comes while the updater that
     * started it finishes. */
    tsj_job_wait_for_updater(updater_folder, job->target_name);
    file = fopen(path, "wb");
    if (file == NULL) {
        free(signature);
        free(path);
        return TSJ_JOB_CANNOT_CREATE;
    }
    fputs("[", file);
    tsj_job_put_hex(file, "general");
    fputs("]\r\n", file);
    if (has_feed) {
        tsj_job_put_line(file, "feed_2_check", job->feed_url);
        tsj_job_put_line(file, "version_2_compare", job->current_version);
    } else {
        tsj_job_put_line(file, "site_2_down", job->download_url);
    }
    tsj_job_put_line(file, "name_2_write_noext", job->target_name);
    tsj_job_put_line(file, "name_2_show", job->display_name);
    tsj_job_put_line(file, "page_2_open_when_fail", job->fail_page);
    if (job->sha256 != NULL) tsj_job_put_line(file, "sha256_2_verify", job->sha256);
    if (signature != NULL) tsj_job_put_line(file, "sig_2_verify", signature);
    if (job->healthy_seconds > 0) {
        char seconds[12]; /* room for any int, though only 1 to 120 get here */
        sprintf(seconds, "%d", job->healthy_seconds);
        tsj_job_put_line(file, "wait_2_healthy", seconds);
    }
    tsj_job_put_flag(file, "mode_2_quiet", job->quiet);
    tsj_job_put_flag(file, "show_2_progress", job->show_progress);
    if (has_feed && job->check_hours > 0) {
        char hours[12];
        sprintf(hours, "%d", job->check_hours);
        tsj_job_put_line(file, "check_2_hours", hours);
    }
    free(signature);
    failed = ferror(file);
    if (fclose(file) != 0) failed = 1;
    /* A half-written job could send the updater to a cut URL; better no job at all. */
    if (failed) remove(path);
    free(path);
    return failed ? TSJ_JOB_CANNOT_WRITE : TSJ_JOB_OK;
}

/* The whole file, NUL-terminated (it may hold NULs of its own), its length in *size; NULL
 * when it cannot be opened or read, or out of memory. The caller frees it. */
TSJ_JOB_API char *tsj_job_read_file(const char *path, size_t *size)
{
    FILE *file = fopen(path, "rb");
    char *data = NULL;
    size_t used = 0, capacity = 0;
    if (file == NULL) return NULL;
    for (;;) {
        size_t got;
        if (capacity - used < 4096) {
            char *grown = (char *)realloc(data, capacity * 2 + 4096 + 1);
            if (grown == NULL) {
                free(data);
                fclose(file);
                return NULL;
            }
            data = grown;
            capacity = capacity * 2 + 4096;
        }
        got = fread(data + used, 1, capacity - used, file);
        used += got;
        if (got == 0) break;
    }
    if (ferror(file)) {
        free(data);
        fclose(file);
        return NULL;
    }
    fclose(file);
    data[used] = '\0';
    *size = used;
    return data;
}

/* Copies text into buffer when it fits with its NUL; otherwise buffer gets the empty text
 * (when it has room for that) and the result says so. */
TSJ_JOB_API tsj_job_result tsj_job_copy_out(const char *text, size_t length, char *buffer,
                                            size_t size)
{
    if (buffer == NULL || size == 0) return TSJ_JOB_BUFFER_TOO_SMALL;
    if (length + 1 > size) {
        buffer[0] = '\0';
        return TSJ_JOB_BUFFER_TOO_SMALL;
    }
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    return TSJ_JOB_OK;
}

/* The updater's log.
 *
 * Each run of the updater appends to "<staging folder><target name>.log" one line per step,
 * "YYYY-MM-DD HH:MM:SS <step> <details> [<tag>]", the tag naming the application's folder
 * (tsj_job_folder_tag; runs before it was added have none), beginning with a step "start" and
 * ending with "YYYY-MM-DD HH:MM:SS result <word>". Lines end with CR LF on Windows and LF on Linux;
 * both are read everywhere. The updater keeps only the file's last 64 KiB, so its first line
 * may be the cut tail of a longer one; a line that does not begin with a time is not a step
 * and is skipped. A last line without its line end is still being written: it is shown but
 * never taken as a result. The words: updated, no_job, bad_job, busy, folder_not_writable,
 * download_failed, not_a_build, hash_mismatch, bad_signature, stage_failed, no_notice,
 * replace_failed, rolled_back, rollback_failed, out_of_memory, and for a feed job up_to_date,
 * not_yet, feed_failed, feed_unsigned, feed_bad_signature, feed_expired, feed_replayed
 * (README, "When something
 * fails"). */

typedef struct tsj_job_run {
    size_t begin, end;                  /* the last run's lines within the log */
    size_t result_begin, result_length; /* its result word; length 0 when it has none yet */
    char tag[9];                        /* its folder's tag, "" for a run without one */
} tsj_job_run;

/* The length of the step line at line, 0 when it is not one; *step points to its step. */
TSJ_JOB_API size_t tsj_job_step_of(const char *line, size_t length, const char **step)
{
    static const char shape[] = "0000-00-00 00:00:00 ";
    size_t i, step_length = 0;
    if (length <= sizeof shape - 1) return 0;
    for (i = 0; i < sizeof shape - 1; ++i) {
        int digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == '0' ? !digit : line[i] != shape[i]) return 0;
    }
    *step = line + i;
    while (i + step_length < length && line[i + step_length] != ' ') ++step_length;
    return step_length;
}

/* The folder's tag that ends a line (" [" 8 lower-case hex digits "]") copied into tag, or
 * "" when the line ends otherwise. */
TSJ_JOB_API void tsj_job_tag_of(const char *line, size_t length, char tag[9])
{
    size_t i;
    tag[0] = '\0';
    if (length < 11 || line[length - 11] != ' ' || line[length - 10] != '[' ||
        line[length - 1] != ']')
        return;
    for (i = 0; i < 8; ++i) {
        char c = line[length - 9 + i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return;
    }
    memcpy(tag, line + length - 9, 8);
    tag[8] = '\0';
}

/* Finds the log's last run: from its last "start" line (or the first line, when the start
 * was cut away) to the log's end, and the word of a "result" line after that start. Only
 * lines that carry the run's own folder tag belong to it, so a run of another application
 * of the same name, logged meanwhile, is never mixed in. With a tag (not NULL and not ""),
 * only runs of that folder are looked at. 0 when the log holds no such step line at all. */
TSJ_JOB_API int tsj_job_find_last_run_of(const char *log, size_t size, const char *tag,
                                         tsj_job_run *run)
{
    size_t pos = 0;
    int found = 0;
    memset(run, 0, sizeof *run);
    run->end = size;
    while (pos < size) {
        const char *line = log + pos, *step = NULL;
        const char *eol = (const char *)memchr(line, '\n', size - pos);
        size_t length = eol != NULL ? (size_t)(eol - line) : size - pos, step_length;
        int terminated = eol != NULL;
        char line_tag[9];
        if (length > 0 && line[length - 1] == '\r') --length;
        step_length = tsj_job_step_of(line, length, &step);
        tsj_job_tag_of(line, length, line_tag);
        pos = eol != NULL ? (size_t)(eol - log) + 1 : size;
        if (step_length == 0 || (tag != NULL && tag[0] != '\0' && strcmp(line_tag, tag) != 0))
            continue;
        if ((step_length == 5 && memcmp(step, "start", 5) == 0) || !found) {
            run->begin = (size_t)(line - log);
            run->result_length = 0;
            memcpy(run->tag, line_tag, sizeof line_tag);
            found = 1;
        }
        if (step_length == 6 && memcmp(step, "result", 6) == 0 && terminated &&
            strcmp(line_tag, run->tag) == 0) {
            /* "result" and its word; a bare "result" has none. */
            const char *word = step + 6, *line_end = line + length;
            size_t word_length = 0;
            if (word < line_end) ++word;
            while (word + word_length < line_end && word[word_length] != ' ') ++word_length;
            run->result_begin = (size_t)(word - log);
            run->result_length = word_length;
        }
    }
    return found;
}

/* 1 when a run's result word (length bytes at word) says that it only checked and changed
 * nothing: a feed job's up_to_date, not_yet or feed_* refusal, or busy, a second updater that
 * left everything to the one that ran. With an updater started at every launch, such runs
 * follow each other, and the run that did something is the one support asks about. */
TSJ_JOB_API int tsj_job_result_is_check(const char *word, size_t length)
{
    static const char *const checks[] = {"up_to_date", "not_yet", "busy"};
    size_t i;
    if (length > 5 && memcmp(word, "feed_", 5) == 0) return 1;
    for (i = 0; i < sizeof checks / sizeof checks[0]; ++i)
        if (strlen(checks[i]) == length && memcmp(word, checks[i], length) == 0) return 1;
    return 0;
}

/* The run before the one found at run->begin, of the same folder: the log's last run when it
 * is cut there. 0 when there is none. */
TSJ_JOB_API int tsj_job_find_run_before(const char *log, const tsj_job_run *later, tsj_job_run *run)
{
    return later->begin > 0 && tsj_job_find_last_run_of(log, later->begin, later->tag, run);
}

/* From run (a run found in log) back to the latest run that did more than check
 * (tsj_job_result_is_check); a run without its result counts, since it was cut short. 0 when
 * every run back to the log's start only checked. */
TSJ_JOB_API int tsj_job_find_last_change(const char *log, const tsj_job_run *from, tsj_job_run *run)
{
    *run = *from;
    while (run->result_length > 0 &&
           tsj_job_result_is_check(log + run->result_begin, run->result_length)) {
        tsj_job_run earlier;
        if (!tsj_job_find_run_before(log, run, &earlier)) return 0;
        *run = earlier;
    }
    return 1;
}

/* tsj_job_find_last_run_of for the last run of any folder. */
TSJ_JOB_API int tsj_job_find_last_run(const char *log, size_t size, tsj_job_run *run)
{
    return tsj_job_find_last_run_of(log, size, NULL, run);
}

#ifdef _WIN32

/* The folder the updater stages in and keeps its logs in: "%APPDATA%\tolvan\" (the user's
 * CSIDL_APPDATA; the name is TSJ_JOB_STAGING_FOLDER), whether or not it exists yet; NULL when
 * there is none. The caller frees it. */
TSJ_JOB_API char *tsj_job_staging_folder(void)
{
    char app_data[MAX_PATH + 1];
    size_t length;
    memset(app_data, 0, sizeof app_data);
    if (!SHGetSpecialFolderPathA(NULL, app_data, CSIDL_APPDATA, FALSE) || app_data[0] == '\0')
        return NULL;
    length = strlen(app_data);
    if (app_data[length - 1] == '\\') app_data[--length] = '\0';
    return tsj_job_path_in(app_data, TSJ_JOB_STAGING_FOLDER "\\");
}

#else

/* "$XDG_DATA_HOME/tolvan/" when that is absolute, else "$HOME/.local/share/tolvan/" (the
 * password database's home when HOME is unset or relative; the name is
 * TSJ_JOB_STAGING_FOLDER), as the updater chooses it; NULL when there is none. The caller
 * frees it. */
TSJ_JOB_API char *tsj_job_staging_folder(void)
{
    const char *data_home = getenv("XDG_DATA_HOME");
    const char *home;
    char *share, *folder;
    if (data_home != NULL && data_home[0] == '/')
        return tsj_job_path_in(data_home, TSJ_JOB_STAGING_FOLDER "/");
    home = getenv("HOME");
    if (home == NULL || home[0] != '/') {
        const struct passwd *entry = getpwuid(getuid());
        if (entry == NULL || entry->pw_dir == NULL || entry->pw_dir[0] != '/') return NULL;
        home = entry->pw_dir;
    }
    share = tsj_job_path_in(home, ".local/share");
    if (share == NULL) return NULL;
    folder = tsj_job_path_in(share, TSJ_JOB_STAGING_FOLDER "/");
    free(share);
    return folder;
}

#endif

/* "<staging folder><target_name>.log", or NULL with *result saying why. The caller frees it. */
TSJ_JOB_API char *tsj_job_log_path(const char *target_name, tsj_job_result *result)
{
    char *folder, *path;
    size_t folder_length, name_length;
    *result = tsj_job_check_name(target_name);
    if (*result != TSJ_JOB_OK) return NULL;
    folder = tsj_job_staging_folder();
    if (folder == NULL) {
        *result = TSJ_JOB_NO_STAGING;
        return NULL;
    }
    folder_length = strlen(folder);
    name_length = strlen(target_name);
    path = (char *)malloc(folder_length + name_length + sizeof ".log");
    if (path != NULL) {
        memcpy(path, folder, folder_length);
        memcpy(path + folder_length, target_name, name_length);
        memcpy(path + folder_length + name_length, ".log", sizeof ".log");
    } else {
        *result = TSJ_JOB_NO_MEMORY;
    }
    free(folder);
    return path;
}

/* The tag of "<folder>\<target_name>.exe" (tsj_job_path_tag, with this platform's case rule),
 * the folder taken for its first folder_length bytes. TSJ_JOB_NO_MEMORY when out of memory. */
TSJ_JOB_API tsj_job_result tsj_job_tag_in(const char *folder, size_t folder_length,
                                          const char *target_name, char tag[9])
{
    size_t name_length = strlen(target_name), length = folder_length + name_length + 5;
    char *path = (char *)malloc(length + 1);
    if (path == NULL) return TSJ_JOB_NO_MEMORY;
    memcpy(path, folder, folder_length);
    path[folder_length] = '\\';
    memcpy(path + folder_length + 1, target_name, name_length);
    memcpy(path + folder_length + 1 + name_length, ".exe", 5);
    tsj_job_path_tag(path, length, TSJ_JOB_FOLDS_CASE, tag);
    free(path);
    return TSJ_JOB_OK;
}

/* The tag that ends each log line of the updater's runs for target_name in folder (the
 * updater's own folder, as tsj_own_folder gives it): tsj_job_tag_in, the folder without a
 * trailing separator; on Windows with '/' read as '\', on Linux resolved as the kernel
 * resolves the updater's own path (links followed). */
TSJ_JOB_API tsj_job_result tsj_job_folder_tag(const char *folder, const char *target_name,
                                              char tag[9])
{
    char *resolved;
    size_t folder_length;
    tsj_job_result result = tsj_job_check_name(target_name);
    if (result != TSJ_JOB_OK) return result;
    if (folder == NULL || folder[0] == '\0') return TSJ_JOB_NO_FOLDER;
#ifdef _WIN32
    resolved = (char *)malloc(strlen(folder) + 1);
    if (resolved == NULL) return TSJ_JOB_NO_MEMORY;
    for (folder_length = 0; folder[folder_length] != '\0'; ++folder_length) {
        resolved[folder_length] = folder[folder_length];
        if (resolved[folder_length] == '/') resolved[folder_length] = '\\';
    }
    resolved[folder_length] = '\0';
#else
    resolved = realpath(folder, NULL);
    if (resolved == NULL) return TSJ_JOB_NO_FOLDER;
#endif
    folder = resolved;
    folder_length = strlen(folder);
    while (folder_length > 0 &&
           (folder[folder_length - 1] == '/' || folder[folder_length - 1] == '\\'))
        --folder_length;
    result = tsj_job_tag_in(folder, folder_length, target_name, tag);
    free(resolved);
    return result;
}

/* The result word of the updater's last run for target_name, or with folder (not NULL) its
 * last run for the application in that folder, read from the log into buffer. */
TSJ_JOB_API tsj_job_result tsj_job_last_result_of(const char *folder, const char *target_name,
                                                  char *buffer, size_t size)
{
    tsj_job_result result;
    tsj_job_run run;
    size_t log_size = 0;
    char *log, *path, tag[9];
    tag[0] = '\0';
    if (buffer != NULL && size > 0) buffer[0] = '\0';
    if (folder != NULL && (result = tsj_job_folder_tag(folder, target_name, tag)) != TSJ_JOB_OK)
        return result;
    path = tsj_job_log_path(target_name, &result);
    if (path == NULL) return result;
    log = tsj_job_read_file(path, &log_size);
    free(path);
    if (log == NULL) return TSJ_JOB_NO_LOG;
    if (!tsj_job_find_last_run_of(log, log_size, tag, &run) || run.result_length == 0)
        result = TSJ_JOB_NO_RESULT;
    else
        result = tsj_job_copy_out(log + run.result_begin, run.result_length, buffer, size);
    free(log);
    return result;
}

/* The result word of the updater's last run for target_name ("updated", "hash_mismatch",
 * ...), read from its log in the user's staging folder into buffer. TSJ_JOB_NO_LOG when
 * the updater never ran for it (or its log is gone), TSJ_JOB_NO_RESULT when the last run
 * has not written its result: a program that the updater has just started may be asked
 * about the very run that started it, which ends a moment later; ask again then. Two
 * applications of one name in two folders share the log: tsj_job_last_result_in tells
 * their runs apart. */
TSJ_JOB_API tsj_job_result tsj_job_last_result(const char *target_name, char *buffer, size_t size)
{
    return tsj_job_last_result_of(NULL, target_name, buffer, size);
}

/* As tsj_job_last_result, for the application in folder (the updater's folder, as
 * tsj_own_folder gives it): its own last run, whatever another folder's application of the
 * same name did since. */
TSJ_JOB_API tsj_job_result tsj_job_last_result_in(const char *folder, const char *target_name,
                                                  char *buffer, size_t size)
{
    if (folder == NULL || folder[0] == '\0') return TSJ_JOB_NO_FOLDER;
    return tsj_job_last_result_of(folder, target_name, buffer, size);
}

/* Writes size bytes as the updater into folder ("tolvan_sj.exe" on Windows, "tolvan_sj",
 * executable, on Linux), replacing an earlier copy. The bytes go to a file of their own
 * first and are renamed into place, so the folder never holds a half-written updater. On
 * Windows it first waits, up to TSJ_JOB_WAIT_TENTHS tenths of a second, while the copy there
 * still runs and then while its self-removal batch runs; after that bound a copy that still
 * runs gives TSJ_JOB_CANNOT_REPLACE. Linux replaces a running copy, which then leaves the new
 * one alone. */
TSJ_JOB_API tsj_job_result tsj_updater_write(const char *folder, const void *bytes, size_t size)
{
    char *path, *part;
    FILE *file;
    int failed, replaced;
    if (folder == NULL || folder[0] == '\0') return TSJ_JOB_NO_FOLDER;
    if (bytes == NULL || size == 0) return TSJ_JOB_NO_UPDATER;
    path = tsj_job_path_in(folder, TSJ_JOB_UPDATER_NAME);
    part = tsj_job_path_in(folder, TSJ_JOB_UPDATER_NAME ".part");
    if (path == NULL || part == NULL) {
        free(path);
        free(part);
        return TSJ_JOB_NO_MEMORY;
    }
#ifdef _WIN32
    {
        /* A new build that checks for updates as soon as the updater has started it comes
         * while that updater still runs, whose file cannot be replaced then; and then its
         * self-removal batch deletes "tolvan_sj.exe" for as long as it runs, so a copy written
         * meanwhile would go with the old one. Both end within seconds. The updater writes its
         * batch before it ends, so a batch is looked for only once the file is free. */
        char *batch = tsj_job_path_in(folder, "killself.bat");
        /* The updater names its batch after itself when a file of the user's holds that name. */
        char *own_batch = tsj_job_path_in(folder, "tolvan_sj.bat");
        int waited;
        for (waited = 0; batch != NULL && own_batch != NULL && waited < TSJ_JOB_WAIT_TENTHS;
             ++waited) {
            HANDLE running = CreateFileA(path, GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
            int in_use =
                running == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
            if (running != INVALID_HANDLE_VALUE) CloseHandle(running);
            if (!in_use && GetFileAttributesA(batch) == INVALID_FILE_ATTRIBUTES &&
                GetFileAttributesA(own_batch) == INVALID_FILE_ATTRIBUTES)
                break;
            Sleep(100);
        }
        free(batch);
        free(own_batch);
    }
#endif
    file = fopen(part, "wb");
    if (file == NULL) {
        free(path);
        free(part);
        return TSJ_JOB_UPDATER_CANNOT_CREATE;
    }
    failed = fwrite(bytes, 1, size, file) != size;
    if (fclose(file) != 0) failed = 1;
#ifdef _WIN32
    replaced = !failed && MoveFileExA(part, path, MOVEFILE_REPLACE_EXISTING);
#else
    if (!failed && chmod(part, 0755) != 0) failed = 1;
    replaced = !failed && rename(part, path) == 0;
#endif
    if (!replaced) remove(part);
    free(path);
    free(part);
    if (failed) return TSJ_JOB_UPDATER_CANNOT_WRITE;
    return replaced ? TSJ_JOB_OK : TSJ_JOB_CANNOT_REPLACE;
}

#ifdef _WIN32

/* The folder of the calling program's executable, without a trailing separator ("C:" for a
 * program in a drive's root), as the updater takes its own. */
TSJ_JOB_API tsj_job_result tsj_own_folder(char *buffer, size_t size)
{
    /* Paths may exceed MAX_PATH, and GetModuleFileNameA cuts without saying so on XP. */
    const DWORD capacity = 32768;
    char *path = (char *)malloc(capacity);
    char *cut;
    DWORD length;
    tsj_job_result result;
    if (path == NULL) return TSJ_JOB_NO_MEMORY;
    length = GetModuleFileNameA(NULL, path, capacity);
    if (length == 0 || length >= capacity) {
        free(path);
        return TSJ_JOB_NO_OWN_PATH;
    }
    path[length] = '\0';
    cut = strrchr(path, '\\');
    if (cut == NULL) {
        free(path);
        return TSJ_JOB_NO_OWN_PATH;
    }
    result = tsj_job_copy_out(path, (size_t)(cut - path), buffer, size);
    free(path);
    return result;
}

/* The calling program's FileVersion from its own version resource, as "a.b.c.d": what a
 * feed job gives as current_version, so that the version is stated once, in the resource. */
TSJ_JOB_API tsj_job_result tsj_job_own_version(char *buffer, size_t size)
{
    /* VS_VERSIONINFO is resource 1 of type RT_VERSION; its VS_FIXEDFILEINFO begins with this
     * signature on a 32-bit boundary after the block's key, and holds the file version in its
     * third and fourth DWORD. Read here without version.dll, which the header would otherwise
     * ask every application to link. */
    HRSRC found = FindResourceA(NULL, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16) /* RT_VERSION */);
    HGLOBAL loaded = found != NULL ? LoadResource(NULL, found) : NULL;
    const unsigned char *block =
        loaded != NULL ? (const unsigned char *)LockResource(loaded) : NULL;
    DWORD block_size = found != NULL ? SizeofResource(NULL, found) : 0, at;
    char text[48];
    if (block == NULL) return TSJ_JOB_NO_VERSION_INFO;
    for (at = 0; at + 4 * 4 <= block_size; at += 4) {
        DWORD words[4];
        memcpy(words, block + at, sizeof words);
        if (words[0] != 0xFEEF04BDu) continue;
        sprintf(text, "%lu.%lu.%lu.%lu", (unsigned long)(words[2] >> 16),
                (unsigned long)(words[2] & 0xFFFF), (unsigned long)(words[3] >> 16),
                (unsigned long)(words[3] & 0xFFFF));
        return tsj_job_copy_out(text, strlen(text), buffer, size);
    }
    return TSJ_JOB_NO_VERSION_INFO;
}

/* Writes the updater that this program carries as an RCDATA resource of the given name
 * (TSJ_UPDATER_RESOURCE in README's recipe) into folder, as tsj_updater_write does. */
TSJ_JOB_API tsj_job_result tsj_updater_write_resource(const char *folder, const char *resource_name)
{
    HRSRC found = FindResourceA(NULL, resource_name, MAKEINTRESOURCEA(10) /* RT_RCDATA */);
    HGLOBAL loaded;
    const void *bytes;
    if (found == NULL) return TSJ_JOB_NO_UPDATER;
    loaded = LoadResource(NULL, found);
    bytes = loaded != NULL ? LockResource(loaded) : NULL;
    if (bytes == NULL) return TSJ_JOB_NO_UPDATER;
    /* A resource lives as long as its module, so nothing is freed here. */
    return tsj_updater_write(folder, bytes, (size_t)SizeofResource(NULL, found));
}

#else

/* The updater's bytes in a program made with tsj_embed_updater (cmake/tsj_embed_updater.cmake),
 * or with a source of your own that defines them (xxd -i, say): pass them to
 * tsj_updater_write(folder, tsj_updater_bytes, tsj_updater_size). */
#ifdef __cplusplus
extern "C" {
#endif
extern const unsigned char tsj_updater_bytes[];
extern const size_t tsj_updater_size;
#ifdef __cplusplus
}
#endif

/* The folder of the calling program's executable, without a trailing separator ("/" for a
 * program in the root). */
TSJ_JOB_API tsj_job_result tsj_own_folder(char *buffer, size_t size)
{
    size_t capacity = 4096;
    for (;;) {
        char *path = (char *)malloc(capacity), *cut;
        ssize_t length;
        tsj_job_result result;
        if (path == NULL) return TSJ_JOB_NO_MEMORY;
        length = readlink("/proc/self/exe", path, capacity);
        if (length <= 0) {
            free(path);
            return TSJ_JOB_NO_OWN_PATH;
        }
        /* readlink cuts silently at the buffer's end; a full buffer may hold a cut path. */
        if ((size_t)length == capacity) {
            free(path);
            if (capacity >= 1048576) return TSJ_JOB_NO_OWN_PATH;
            capacity *= 2;
            continue;
        }
        for (cut = path + length - 1; cut > path && *cut != '/'; --cut) {
        }
        if (*cut != '/')
            result = TSJ_JOB_NO_OWN_PATH;
        else
            result = tsj_job_copy_out(path, cut == path ? 1 : (size_t)(cut - path), buffer, size);
        free(path);
        return result;
    }
}

#endif

/* The name the updater gives the files of target_name in folder within its staging folder:
 * "<target_name>-<tag>", the tag as tsj_job_tag_in forms it, so that two folders never share
 * one. NULL when out of memory. The caller frees it. */
TSJ_JOB_API char *tsj_job_staging_key(const char *folder, const char *target_name)
{
    size_t name_length = strlen(target_name);
    char *key = (char *)malloc(name_length + 10);
    if (key == NULL) return NULL;
    memcpy(key, target_name, name_length);
    key[name_length] = '-';
    /* The updater's own folder is "" for a program in the root, where this one is "/". */
    if (tsj_job_tag_in(folder, strcmp(folder, "/") == 0 ? 0 : strlen(folder), target_name,
                       key + name_length + 1) != TSJ_JOB_OK) {
        free(key);
        return NULL;
    }
    return key;
}

/* "<staging>/<key><suffix>", where staging is the user's staging folder or, when that does
 * not exist, folder itself, as the updater falls back to its own folder. NULL when out of
 * memory. The caller frees it. */
TSJ_JOB_API char *tsj_job_staged_file(const char *folder, const char *key, const char *suffix)
{
    char *staging = tsj_job_staging_folder(), *name, *path;
    size_t key_length = strlen(key), suffix_length = strlen(suffix);
#ifdef _WIN32
    if (staging != NULL && GetFileAttributesA(staging) == INVALID_FILE_ATTRIBUTES) {
#else
    struct stat st;
    if (staging != NULL && stat(staging, &st) != 0) {
#endif
        free(staging);
        staging = NULL;
    }
    name = (char *)malloc(key_length + suffix_length + 1);
    if (name == NULL) {
        free(staging);
        return NULL;
    }
    memcpy(name, key, key_length);
    memcpy(name + key_length, suffix, suffix_length + 1);
    path = tsj_job_path_in(staging != NULL ? staging : folder, name);
    free(name);
    free(staging);
    return path;
}

/* "<target_name>-<tag>", the tag as tsj_job_folder_tag forms it: the name that the updater's
 * lock and its journal of a swap carry for target_name in folder. NULL for a refused name or
 * folder, or when out of memory. The caller frees it. */
TSJ_JOB_API char *tsj_job_folder_key(const char *folder, const char *target_name)
{
    char tag[9], *key;
    size_t name_length;
    if (tsj_job_folder_tag(folder, target_name, tag) != TSJ_JOB_OK) return NULL;
    name_length = strlen(target_name);
    key = (char *)malloc(name_length + 10);
    if (key == NULL) return NULL;
    memcpy(key, target_name, name_length);
    key[name_length] = '-';
    memcpy(key + name_length + 1, tag, 9);
    return key;
}

/* Waits, at most TSJ_JOB_WAIT_TENTHS tenths of a second, while an updater holds the update
 * lock of target_name in folder, as the updater takes it: the named mutex
 * "Local\tolvan_sj-<key>" on Windows, which lives while a process holds it; on Linux an
 * flock on "<key>.lock" in the staging folder, which this takes shared for an instant to see
 * whether it is free. Returns at once when none runs; after the bound it returns anyway, and
 * a job then written is left by the running updater for its own run (README). */
TSJ_JOB_API void tsj_job_wait_for_updater(const char *folder, const char *target_name)
{
    char *key = tsj_job_folder_key(folder, target_name);
    int waited;
#ifdef _WIN32
    char *name;
#else
    char *lock;
    int fd;
    struct timespec tenth;
#endif
    if (key == NULL) return;
#ifdef _WIN32
    name = (char *)malloc(sizeof "Local\\tolvan_sj-" + strlen(key));
    if (name != NULL) sprintf(name, "Local\\tolvan_sj-%s", key);
    for (waited = 0; name != NULL && waited < TSJ_JOB_WAIT_TENTHS; ++waited) {
        HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, name);
        if (mutex == NULL) break;
        CloseHandle(mutex);
        Sleep(100);
    }
    free(name);
#else
    lock = tsj_job_staged_file(folder, key, ".lock");
    fd = lock != NULL ? open(lock, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK) : -1;
    tenth.tv_sec = 0;
    tenth.tv_nsec = 100000000L;
    for (waited = 0; fd >= 0 && waited < TSJ_JOB_WAIT_TENTHS; ++waited) {
        if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
            flock(fd, LOCK_UN);
            break;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        nanosleep(&tenth, NULL);
    }
    if (fd >= 0) close(fd);
    free(lock);
#endif
    free(key);
}

/* Whether a swap of several files for target_name in folder was cut short (the updater
 * killed, the power lost) and is still to be completed or undone: the updater's journal
 * "<key>.swap" is left in the staging folder (tsj_job_staged_file's, so also where the
 * updater falls back to its own folder). The folder may then hold old and new files side by
 * side, which no build was made to run with. An updater that still runs for this target is
 * waited for first, as tsj_job_write waits: the journal of a run that goes on is its own, and
 * it takes it away before it ends. 0 for a refused name or folder, or when out of memory. */
TSJ_JOB_API int tsj_job_swap_pending_in(const char *folder, const char *target_name)
{
    char *key, *journal = NULL;
    int pending;
#ifndef _WIN32
    struct stat st;
#endif
    tsj_job_wait_for_updater(folder, target_name);
    key = tsj_job_folder_key(folder, target_name);
    if (key != NULL) journal = tsj_job_staged_file(folder, key, ".swap");
#ifdef _WIN32
    pending = journal != NULL && GetFileAttributesA(journal) != INVALID_FILE_ATTRIBUTES;
#else
    pending = journal != NULL && lstat(journal, &st) == 0;
#endif
    free(key);
    free(journal);
    return pending;
}

/* Tells an updater that waits for the new build target_name in folder (the folder that holds
 * "<target_name>.exe" and the updater) that it started well, within the job's
 * healthy_seconds. Does nothing, and still gives TSJ_JOB_OK, when no updater waits: call it
 * on every start. */
TSJ_JOB_API tsj_job_result tsj_job_confirm_started_in(const char *folder, const char *target_name)
{
    tsj_job_result result = tsj_job_check_name(target_name);
    char *key, *waiting = NULL, *started = NULL;
    if (result != TSJ_JOB_OK) return result;
    if (folder == NULL || folder[0] == '\0') return TSJ_JOB_NO_FOLDER;
    key = tsj_job_staging_key(folder, target_name);
    if (key != NULL) {
        waiting = tsj_job_staged_file(folder, key, ".wait");
        started = tsj_job_staged_file(folder, key, ".started");
    }
    if (waiting == NULL || started == NULL) {
        result = TSJ_JOB_NO_MEMORY;
    } else {
        /* The updater made ".wait" before it started this program; only it waits, so a rename
         * that finds nothing is the ordinary start of a program that was not just updated. */
        rename(waiting, started);
    }
    free(key);
    free(waiting);
    free(started);
    return result;
}

/* tsj_job_confirm_started_in for the folder of the calling program's own executable: the
 * call for the new build itself. */
TSJ_JOB_API tsj_job_result tsj_job_confirm_started(const char *target_name)
{
    char *folder = (char *)malloc(32768);
    tsj_job_result result;
    if (folder == NULL) return TSJ_JOB_NO_MEMORY;
    result = tsj_own_folder(folder, 32768);
    if (result == TSJ_JOB_OK) result = tsj_job_confirm_started_in(folder, target_name);
    free(folder);
    return result;
}

/* tsj_job_swap_pending_in for the folder of the calling program's own executable: the first
 * call of a program of several files, before it loads any of them (README, "What your
 * program calls at start"). When it is true, the program writes its job, starts the updater
 * and ends without going on: the updater completes or undoes the swap before anything else,
 * and starts the program when it completed it. */
TSJ_JOB_API int tsj_job_swap_pending(const char *target_name)
{
    char *folder = (char *)malloc(32768);
    int pending;
    if (folder == NULL) return 0;
    pending =
        tsj_own_folder(folder, 32768) == TSJ_JOB_OK && tsj_job_swap_pending_in(folder, target_name);
    free(folder);
    return pending;
}

#ifdef _WIN32

/* Starts "<folder>\tolvan_sj.exe" with the folder as its current directory and does not
 * wait for it. */
TSJ_JOB_API tsj_job_result tsj_job_start(const char *updater_folder)
{
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    char *program, *command_line;
    size_t length;
    BOOL started;

    if (updater_folder == NULL || updater_folder[0] == '\0') return TSJ_JOB_NO_FOLDER;
    program = tsj_job_path_in(updater_folder, TSJ_JOB_UPDATER_NAME);
    if (program == NULL) return TSJ_JOB_NO_MEMORY;
    /* CreateProcessA may write into the command line, so it gets a copy of its own; the
     * quotes keep a folder with blanks one token. */
    length = strlen(program);
    command_line = (char *)malloc(length + 3);
    if (command_line == NULL) {
        free(program);
        return TSJ_JOB_NO_MEMORY;
    }
    command_line[0] = '"';
    memcpy(command_line + 1, program, length);
    command_line[length + 1] = '"';
    command_line[length + 2] = '\0';

    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    memset(&process, 0, sizeof process);
    started = CreateProcessA(program, command_line, NULL, NULL, FALSE, 0, NULL, updater_folder,
                             &startup, &process);
    free(command_line);
    free(program);
    if (!started) return TSJ_JOB_CANNOT_START;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return TSJ_JOB_OK;
}

#else

/* Starts "<folder>/tolvan_sj" with the folder as its current directory, without a shell,
 * and does not wait for it. The updater runs in a session of its own and is not this
 * process's child, so it outlives the program it replaces and leaves no zombie behind. */
TSJ_JOB_API tsj_job_result tsj_job_start(const char *updater_folder)
{
    char *program;
    char *argv[2];
    int report[2];
    int child_errno = 0;
    ssize_t got;
    pid_t child;
    int status;

    if (updater_folder == NULL || updater_folder[0] == '\0') return TSJ_JOB_NO_FOLDER;
    program = tsj_job_path_in(updater_folder, TSJ_JOB_UPDATER_NAME);
    if (program == NULL) return TSJ_JOB_NO_MEMORY;
    argv[0] = program;
    argv[1] = NULL;
    /* The pipe closes on a successful exec; anything read from it is the errno of a failed
     * chdir or exec, so a missing updater is reported here rather than lost in a child. */
    if (pipe(report) != 0) {
        free(program);
        return TSJ_JOB_CANNOT_START;
    }
    fcntl(report[0], F_SETFD, FD_CLOEXEC);
    fcntl(report[1], F_SETFD, FD_CLOEXEC);

    /* Between fork and exec only async-signal-safe calls, as the caller may have threads. */
    child = fork();
    if (child == 0) {
        pid_t grandchild;
        close(report[0]);
        setsid();
        grandchild = fork();
        if (grandchild == 0) {
            if (chdir(updater_folder) == 0) execv(program, argv);
            child_errno = errno;
            if (write(report[1], &child_errno, sizeof child_errno) < 0) _exit(127);
            _exit(127);
        }
        if (grandchild < 0) {
            child_errno = errno;
            if (write(report[1], &child_errno, sizeof child_errno) < 0) _exit(127);
        }
        _exit(0);
    }
    close(report[1]);
    free(program);
    if (child < 0) {
        close(report[0]);
        return TSJ_JOB_CANNOT_START;
    }
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    do {
        got = read(report[0], &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    return got == 0 ? TSJ_JOB_OK : TSJ_JOB_CANNOT_START;
}

#endif

#endif /* TSJ_JOB_RULES_ONLY */

#endif /* TOLVAN_SJ_JOB_H */
