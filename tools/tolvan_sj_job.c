/* tolvan_sj_job: writes, reads back and starts the updater's job from scripts and build
 * pipelines, and tells how the last run went. Writing, starting and reading the updater's
 * log go through tolvan_sj_job.h, so there is one writer of the format and one reader of
 * the log; reading a job file is here only, as the updater has its own reader. */
#include "tolvan_sj_job.h"

#include <errno.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#ifdef TSJ_JOB_RELEASE
#include <time.h>

#include "release_signing.h"
#endif

#define EXIT_FAILED 1
#define EXIT_USAGE 2
#define EXIT_REFUSED 3

static const char usage_text[] =
    "usage:\n"
    "  tolvan_sj_job write <updater-folder> --url URL --name NAME [--show TEXT]\n"
    "                [--fail-page URL] [--sha256 HEX] [--signature-file FILE]\n"
    "                [--healthy-seconds N] [--quiet] [--progress]\n"
    "      Writes <updater-folder>/tolvan_sj.ini, replacing an earlier one.\n"
    "      --url        where the updater downloads the new executable (required)\n"
    "      --name       base name of the executable to replace, without .exe (required)\n"
    "      --show       name of the new version shown to the user\n"
    "      --fail-page  page opened when the executable cannot be replaced\n"
    "      --sha256     the new build's SHA-256 as 64 hex digits\n"
    "      --signature-file\n"
    "                   the new build's signature, as made by\n"
    "                   openssl dgst -sha256 -sign private.pem -out FILE build.exe;\n"
    "                   required by an updater built with a public key\n"
    "      --healthy-seconds N\n"
    "                   1 to 120: the new build must confirm within N seconds that it\n"
    "                   started well (tolvan_sj_job confirm), or the updater ends it\n"
    "                   and puts the old build back\n"
    "      --quiet      for a machine without a user at the screen: no notice and no\n"
    "                   failure box, the build installed once the program is not\n"
    "                   running, nothing asked to close or ended\n"
    "      --progress   a window with the download's progress and Cancel, once the\n"
    "                   download has lasted about two seconds\n"
    "      Texts are written as the bytes given, that is in the caller's code page: the\n"
    "      updater reads them in its own, GBK on Chinese Windows, UTF-8 on Linux.\n"
    "  tolvan_sj_job write <updater-folder> --feed URL --version V --name NAME\n"
    "                [--fail-page URL] [--healthy-seconds N] [--check-hours N]\n"
    "                [--quiet] [--progress]\n"
    "      Writes a job that lets the updater find the newest build itself in the\n"
    "      signed release feed at URL; V is the running build's version. With\n"
    "      --check-hours (1 to 8760), a run within N hours of the last check that\n"
    "      found nothing ends without asking the feed.\n"
    "  tolvan_sj_job release --key private.pem --build FILE --url URL --version V\n"
    "                [--show TEXT] [--notes FILE] [--expires-days N] [--rollout PERCENT]\n"
    "                --out FEED\n"
    "      Writes the signed release feed for the build FILE, published at URL:\n"
    "      its size, SHA-256 and signature taken from FILE, the whole feed signed\n"
    "      with the RSA key (2048 to 4096 bits) in private.pem. --show is the name\n"
    "      shown to the user (UTF-8), --notes a file of release notes for the notice\n"
    "      (UTF-8, a few lines, at most 1024 bytes); the feed expires after N days\n"
    "      (default 30); --rollout offers it to that share of\n"
    "      installations (0 to 100, default 100). The feed is dated now, or at\n"
    "      SOURCE_DATE_EPOCH (UTC seconds) when that is set.\n"
    "  tolvan_sj_job release --key private.pem --folder DIR --base-url URL --version V\n"
    "                [--show TEXT] [--notes FILE] [--expires-days N] [--rollout PERCENT]\n"
    "                --out FEED\n"
    "      Writes the signed release feed for a build of several files: every regular\n"
    "      file under DIR and its subfolders (at most 512, the executable at the top),\n"
    "      each published at URL/its/path as DIR holds it; its size and SHA-256 taken\n"
    "      from it, the whole feed signed. Refuses a link in DIR, and a path or set\n"
    "      that the updater refuses, naming the file. Updaters of versions that know\n"
    "      no such builds refuse the feed: keep a --build feed at their address.\n"
    "  tolvan_sj_job read <job-file>\n"
    "      Prints each key of a job file decoded, one key=value per line, or\n"
    "      \"key (absent)\" for a key the file lacks.\n"
    "  tolvan_sj_job start <updater-folder>\n"
    "      Starts the updater in <updater-folder> and returns without waiting for it.\n"
    "  tolvan_sj_job status <name> [--folder <updater-folder>] [--runs N]\n"
    "      Prints the result of the updater's last run for <name> (the --name of its\n"
    "      job), then that run's lines from the updater's log in the user's staging\n"
    "      folder; when that run only checked (up_to_date, not_yet, busy, feed_*),\n"
    "      also the last run that did more, after a line \"last run that did more\n"
    "      than check: WORD\". With --folder, the runs for the application in that\n"
    "      folder, where two applications share a name. With --runs, the last N\n"
    "      runs instead, oldest first, each after a line \"run: WORD\". Exit status\n"
    "      0 only when the last run updated the program.\n"
    "  tolvan_sj_job confirm <name> [<folder>]\n"
    "      Tells the updater that waits for the new build <name> in <folder> (the\n"
    "      current folder when left out, where the updater starts the new build)\n"
    "      that it started well. For a program that cannot call\n"
    "      tsj_job_confirm_started; run it once the program has come up. Does\n"
    "      nothing, and exits 0, when no updater waits.\n"
    "  tolvan_sj_job --help (or -h)\n"
    "Exit status: 0 done, 1 failed, 2 usage error, 3 a value the updater would refuse.\n";

static int usage_error(const char *message, const char *detail)
{
    fprintf(stderr, "tolvan_sj_job: %s%s\n", message, detail != NULL ? detail : "");
    fputs("Run tolvan_sj_job --help for usage.\n", stderr);
    return EXIT_USAGE;
}

static int fail(const char *what, const char *path, tsj_job_result result)
{
    fprintf(stderr, "tolvan_sj_job: %s %s: %s\n", what, path, tsj_job_result_text(result));
    return EXIT_FAILED;
}

/* The option whose value the updater would refuse, for a result that says so; else NULL. */
static const char *refused_option(tsj_job_result result)
{
    switch (result) {
    case TSJ_JOB_NAME_HAS_EXE:
    case TSJ_JOB_BAD_NAME: return "--name";
    case TSJ_JOB_BAD_URL: return "--url";
    case TSJ_JOB_BAD_FAIL_PAGE: return "--fail-page";
    case TSJ_JOB_BAD_SHA256: return "--sha256";
    case TSJ_JOB_URL_AND_FEED: return "--url with --feed";
    case TSJ_JOB_BAD_FEED_URL: return "--feed";
    case TSJ_JOB_BAD_VERSION: return "--version";
    case TSJ_JOB_TEXT_TOO_LONG: return "a text";
    case TSJ_JOB_BAD_HEALTHY_SECONDS: return "--healthy-seconds";
    case TSJ_JOB_BAD_CHECK_HOURS: return "--check-hours";
    default: return NULL;
    }
}

/* One line, so that a build pipeline's log shows the cause at the step that failed. */
static int refused(const char *what, tsj_job_result result)
{
    fprintf(stderr, "tolvan_sj_job: refused %s: %s\n", what, tsj_job_result_text(result));
    return EXIT_REFUSED;
}

struct option_slot {
    const char *name;
    const char **value;
};

struct flag_slot {
    const char *name;
    int *value;
};

/* 1 when arg names one of the count flags, now set; -1 when it was set already; 0 for none. */
static int take_flag(const char *arg, const struct flag_slot *flags, size_t count)
{
    size_t k;
    for (k = 0; k < count; ++k) {
        if (strcmp(arg, flags[k].name) != 0) continue;
        if (*flags[k].value) return -1;
        *flags[k].value = 1;
        return 1;
    }
    return 0;
}

/* Takes the value after argv[i] into the option that argv[i] names: 0 when taken, else the
 * status of the usage error (an unknown option, no value, or one given twice). */
static int take_option(int argc, char **argv, int i, const struct option_slot *options,
                       size_t count)
{
    size_t k;
    for (k = 0; k < count && strcmp(argv[i], options[k].name) != 0; ++k) {
    }
    if (k == count) return usage_error("unknown option ", argv[i]);
    if (i + 1 >= argc) return usage_error("no value after ", argv[i]);
    /* A second value would silently win over the first; a script that does that has a fault
     * worth showing. */
    if (*options[k].value != NULL) return usage_error("given twice: ", argv[i]);
    *options[k].value = argv[i + 1];
    return 0;
}

static int command_write(int argc, char **argv)
{
    tsj_job job;
    tsj_job_result result;
    const char *folder, *signature_file = NULL, *healthy = NULL, *hours = NULL;
    char *signature = NULL;
    size_t signature_size = 0;
    int i;
    struct option_slot options[10];
    struct flag_slot flags[2];

    if (argc < 1) return usage_error("write needs an updater folder", NULL);
    folder = argv[0];
    if (folder[0] == '-') return usage_error("write needs an updater folder before ", folder);
    tsj_job_init(&job);
    options[0].name = "--url";
    options[0].value = &job.download_url;
    options[1].name = "--name";
    options[1].value = &job.target_name;
    options[2].name = "--show";
    options[2].value = &job.display_name;
    options[3].name = "--fail-page";
    options[3].value = &job.fail_page;
    options[4].name = "--sha256";
    options[4].value = &job.sha256;
    options[5].name = "--signature-file";
    options[5].value = &signature_file;
    options[6].name = "--healthy-seconds";
    options[6].value = &healthy;
    options[7].name = "--feed";
    options[7].value = &job.feed_url;
    options[8].name = "--version";
    options[8].value = &job.current_version;
    options[9].name = "--check-hours";
    options[9].value = &hours;
    flags[0].name = "--quiet";
    flags[0].value = &job.quiet;
    flags[1].name = "--progress";
    flags[1].value = &job.show_progress;

    for (i = 1; i < argc; i += 2) {
        const int flag = take_flag(argv[i], flags, 2);
        if (flag < 0) return usage_error("given twice: ", argv[i]);
        if (flag > 0) {
            --i; /* a flag takes no value */
            continue;
        }
        if (take_option(argc, argv, i, options, 10) != 0) return EXIT_USAGE;
    }
    if ((job.download_url == NULL || job.download_url[0] == '\0') &&
        (job.feed_url == NULL || job.feed_url[0] == '\0'))
        return usage_error("--url or --feed is required", NULL);
    if (job.feed_url != NULL && (job.current_version == NULL || job.current_version[0] == '\0'))
        return usage_error("--feed needs --version", NULL);
    if (job.target_name == NULL || job.target_name[0] == '\0')
        return usage_error("--name is required", NULL);
    if (healthy != NULL) {
        /* Digits only, so that "5s" or " 5" is refused rather than read as something else. */
        const char *c = healthy;
        long seconds = 0;
        for (; *c >= '0' && *c <= '9' && seconds <= TSJ_JOB_HEALTHY_MAX; ++c)
            seconds = seconds * 10 + (*c - '0');
        if (*c != '\0' || c == healthy || seconds == 0 || seconds > TSJ_JOB_HEALTHY_MAX)
            return refused("--healthy-seconds", TSJ_JOB_BAD_HEALTHY_SECONDS);
        job.healthy_seconds = (int)seconds;
    }
    if (hours != NULL) {
        const char *c = hours;
        long count = 0;
        for (; *c >= '0' && *c <= '9' && count <= TSJ_JOB_CHECK_HOURS_MAX; ++c)
            count = count * 10 + (*c - '0');
        if (job.feed_url == NULL || *c != '\0' || c == hours || count == 0 ||
            count > TSJ_JOB_CHECK_HOURS_MAX)
            return refused("--check-hours", TSJ_JOB_BAD_CHECK_HOURS);
        job.check_hours = (int)count;
    }
    if (signature_file != NULL) {
        signature = tsj_job_read_file(signature_file, &signature_size);
        if (signature == NULL) {
            fprintf(stderr, "tolvan_sj_job: cannot read %s\n", signature_file);
            return EXIT_FAILED;
        }
        /* Most likely the build itself or a text file given by mistake. */
        if (signature_size < TSJ_JOB_SIGNATURE_MIN || signature_size > TSJ_JOB_SIGNATURE_MAX) {
            free(signature);
            return usage_error(
                "--signature-file must hold a signature of 256 to 512 bytes "
                "(an RSA key of 2048 to 4096 bits): ",
                signature_file);
        }
        job.signature = (const unsigned char *)signature;
        job.signature_size = signature_size;
    }

    result = tsj_job_write(folder, &job);
    free(signature);
    if (result != TSJ_JOB_OK) {
        const char *option = refused_option(result);
        if (option != NULL) return refused(option, result);
        return fail("cannot write the job into", folder, result);
    }
    return 0;
}

struct line {
    const char *start;
    size_t length;
};

/* The bytes the updater's profile reader takes off around names and values; Ctrl-Z is one
 * of them, as a DOS end-of-file mark. */
static int is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1A';
}

static int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* name equals the hex form of plain, digits compared without regard to case, as the
 * updater's INI lookup compares names. */
static int is_hex_of(struct line name, const char *plain)
{
    size_t i, n = strlen(plain);
    if (name.length != 2 * n) return 0;
    for (i = 0; i < n; ++i) {
        unsigned char byte = (unsigned char)plain[i];
        if (hex_value(name.start[2 * i]) != (byte >> 4) ||
            hex_value(name.start[2 * i + 1]) != (byte & 0x0F))
            return 0;
    }
    return 1;
}

static struct line trimmed(const char *start, const char *end)
{
    struct line line;
    while (start < end && is_blank(*start)) ++start;
    while (end > start && is_blank(end[-1])) --end;
    line.start = start;
    line.length = (size_t)(end - start);
    return line;
}

/* Trimmed, then ended at a NUL byte: the updater's reader finds brackets and '=' across a
 * whole line but keeps names and values as C strings. */
static struct line name_or_value(const char *start, const char *end)
{
    struct line part = trimmed(start, end);
    const char *nul = (const char *)memchr(part.start, '\0', part.length);
    if (nul != NULL) part.length = (size_t)(nul - part.start);
    return part;
}

static const char *last_of(char c, const char *start, size_t length)
{
    while (length > 0)
        if (start[--length] == c) return start + length;
    return NULL;
}

/* The value as the updater receives it: one pair of matching quotes off, then cut to what
 * its 10,240-byte buffer holds. The closing quote goes as the last byte that fit, so a
 * quoted value of exactly the limit loses its own last byte too, as the updater sees it. */
static struct line unquoted_and_cut(struct line value)
{
    const size_t limit = 10239;
    const int quoted = value.length >= 2 && (value.start[0] == '"' || value.start[0] == '\'') &&
                       value.start[value.length - 1] == value.start[0];
    int drop_last;
    if (quoted) {
        ++value.start;
        --value.length;
    }
    drop_last = quoted && value.length <= limit + 1;
    if (value.length > limit) value.length = limit;
    if (drop_last) --value.length;
    return value;
}

/* The value of key in the first section named section, both given in plain text and
 * looked up in hex form, as the updater's profile reader finds it: a CR or an LF ends a
 * line; a line opening with '[' starts a section only when a ']' follows, and its name
 * ends at the last ']'; only the first section of a name and the first line of a key
 * count, and a key line without '=' holds no value. Found: 1, value set (not
 * NUL-terminated). */
static int find_value(const char *data, size_t size, const char *section, const char *key,
                      struct line *value)
{
    const char *pos = data, *end = data + size;
    int in_section = 0;
    /* A UTF-8 byte-order mark is skipped, as Windows' profile reader skips it. */
    if (size >= 3 && memcmp(data, "\xEF\xBB\xBF", 3) == 0) pos += 3;
    while (pos < end) {
        const char *eol = pos, *close, *eq;
        struct line line;
        while (eol < end && *eol != '\r' && *eol != '\n') ++eol;
        line = trimmed(pos, eol);
        pos = eol + 1;
        if (line.length == 0) continue;
        close = line.start[0] == '[' ? last_of(']', line.start, line.length) : NULL;
        if (close != NULL) {
            /* A later section of the same name is invisible, keys and all. */
            if (in_section) return 0;
            in_section = is_hex_of(name_or_value(line.start + 1, close), section);
            continue;
        }
        if (!in_section) continue;
        eq = (const char *)memchr(line.start, '=', line.length);
        if (!is_hex_of(name_or_value(line.start, eq != NULL ? eq : line.start + line.length), key))
            continue;
        if (eq == NULL) return 0;
        *value = unquoted_and_cut(name_or_value(eq + 1, line.start + line.length));
        return 1;
    }
    return 0;
}

static void print_value(const char *key, struct line value)
{
    size_t i;
    int odd = value.length % 2 != 0;
    for (i = 0; i < value.length; ++i)
        if (hex_value(value.start[i]) < 0) {
            printf("%s (not hex: %.*s)\n", key, (int)value.length, value.start);
            return;
        }
    printf("%s=", key);
    /* The updater's own decoding: a trailing odd digit is dropped, a zero byte ends the text. */
    for (i = 0; i + 1 < value.length; i += 2) {
        int byte = hex_value(value.start[i]) * 16 + hex_value(value.start[i + 1]);
        if (byte == 0) break;
        putchar(byte);
    }
    putchar('\n');
    if (odd) fprintf(stderr, "tolvan_sj_job: %s has an odd number of hex digits\n", key);
}

static int command_read(int argc, char **argv)
{
    static const char *const keys[] = {
        "site_2_down",       "name_2_write_noext", "name_2_show",    "page_2_open_when_fail",
        "sha256_2_verify",   "sig_2_verify",       "wait_2_healthy", "feed_2_check",
        "version_2_compare", "mode_2_quiet",       "show_2_progress"};
    size_t size = 0, i;
    char *data;

    if (argc != 1) return usage_error("read needs exactly one job file", NULL);
    data = tsj_job_read_file(argv[0], &size);
    if (data == NULL) {
        fprintf(stderr, "tolvan_sj_job: cannot read %s\n", argv[0]);
        return EXIT_FAILED;
    }
    for (i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
        struct line value;
        if (find_value(data, size, "general", keys[i], &value))
            print_value(keys[i], value);
        else
            printf("%s (absent)\n", keys[i]);
    }
    free(data);
    return 0;
}

static int command_start(int argc, char **argv)
{
    tsj_job_result result;
    if (argc != 1) return usage_error("start needs exactly one updater folder", NULL);
    result = tsj_job_start(argv[0]);
    if (result != TSJ_JOB_OK) return fail("cannot start the updater in", argv[0], result);
    return 0;
}

/* The run's lines from begin to end that carry its folder's tag, each ended by LF alone, so
 * that the output is the same on both platforms. */
static void print_lines(const char *log, const tsj_job_run *run)
{
    size_t begin = run->begin;
    while (begin < run->end) {
        const char *line = log + begin;
        const char *eol = (const char *)memchr(line, '\n', run->end - begin);
        size_t length = eol != NULL ? (size_t)(eol - line) : run->end - begin;
        char tag[9];
        begin += length + (eol != NULL ? 1 : 0);
        if (length > 0 && line[length - 1] == '\r') --length;
        tsj_job_tag_of(line, length, tag);
        if (strcmp(tag, run->tag) != 0) continue;
        fwrite(line, 1, length, stdout);
        putchar('\n');
    }
}

/* The last count runs, oldest first, each with its result word on a line of its own. */
static void print_runs(const char *log, const tsj_job_run *last, unsigned long count)
{
    tsj_job_run *runs = (tsj_job_run *)malloc(count * sizeof *runs);
    unsigned long found = 1;
    if (runs == NULL) return;
    runs[0] = *last;
    while (found < count && tsj_job_find_run_before(log, &runs[found - 1], &runs[found])) ++found;
    while (found-- > 0) {
        printf("run: ");
        fwrite(log + runs[found].result_begin, 1, runs[found].result_length, stdout);
        printf("%s\n", runs[found].result_length > 0 ? "" : "(no result)");
        print_lines(log, &runs[found]);
    }
    free(runs);
}

static int command_status(int argc, char **argv)
{
    tsj_job_result result;
    tsj_job_run run, change;
    size_t size = 0;
    char *path, *log, tag[9], *end;
    const char *folder = NULL, *runs = NULL;
    unsigned long count = 0;
    int updated, i;

    tag[0] = '\0';
    for (i = 1; argc >= 1 && i + 1 < argc; i += 2) {
        const char **value = strcmp(argv[i], "--folder") == 0 ? &folder
                             : strcmp(argv[i], "--runs") == 0 ? &runs
                                                              : NULL;
        if (value == NULL || *value != NULL) break;
        *value = argv[i + 1];
    }
    if (argc < 1 || i != argc)
        return usage_error("status needs one target name, and --folder with a folder", NULL);
    if (runs != NULL) {
        errno = 0;
        count = strtoul(runs, &end, 10);
        if (runs[0] < '1' || runs[0] > '9' || *end != '\0' || errno != 0 || count > 10000)
            return usage_error("--runs needs a number of runs from 1 to 10000, not ", runs);
    }
    if (folder != NULL) {
        result = tsj_job_folder_tag(folder, argv[0], tag);
        if (result == TSJ_JOB_NO_FOLDER) return fail("cannot find the folder", folder, result);
        if (result != TSJ_JOB_OK) return refused("the name", result);
    }
    path = tsj_job_log_path(argv[0], &result);
    if (path == NULL) {
        if (result == TSJ_JOB_NO_MEMORY || result == TSJ_JOB_NO_STAGING)
            return fail("cannot find the log of", argv[0], result);
        return refused("the name", result);
    }
    log = tsj_job_read_file(path, &size);
    if (log == NULL) {
        fprintf(stderr, "tolvan_sj_job: no log at %s: the updater has not run for %s\n", path,
                argv[0]);
        free(path);
        return EXIT_FAILED;
    }
    free(path);
    if (!tsj_job_find_last_run_of(log, size, tag, &run)) {
        fprintf(stderr, "tolvan_sj_job: the log of %s holds no run%s\n", argv[0],
                tag[0] != '\0' ? " for that folder" : "");
        free(log);
        return EXIT_FAILED;
    }
    if (run.result_length > 0) {
        fwrite(log + run.result_begin, 1, run.result_length, stdout);
        putchar('\n');
    } else {
        fprintf(stderr, "tolvan_sj_job: %s\n", tsj_job_result_text(TSJ_JOB_NO_RESULT));
    }
    if (count > 0) {
        print_runs(log, &run, count);
    } else {
        print_lines(log, &run);
        if (tsj_job_find_last_change(log, &run, &change) && change.begin != run.begin) {
            printf("last run that did more than check: ");
            fwrite(log + change.result_begin, 1, change.result_length, stdout);
            printf("%s\n", change.result_length > 0 ? "" : "(no result)");
            print_lines(log, &change);
        }
    }
    updated = run.result_length == 7 && memcmp(log + run.result_begin, "updated", 7) == 0;
    free(log);
    return updated ? 0 : EXIT_FAILED;
}

static int command_confirm(int argc, char **argv)
{
    tsj_job_result result;
    char *folder = NULL;
    if (argc != 1 && argc != 2)
        return usage_error("confirm needs a target name and at most a folder", NULL);
    if (argc == 1) {
#ifdef _WIN32
        DWORD length = GetCurrentDirectoryA(0, NULL);
        folder = length > 0 ? (char *)malloc(length) : NULL;
        if (folder != NULL && GetCurrentDirectoryA(length, folder) == 0) folder[0] = '\0';
#else
        folder = getcwd(NULL, 0);
#endif
        if (folder == NULL) {
            fprintf(stderr, "tolvan_sj_job: cannot read the current folder\n");
            return EXIT_FAILED;
        }
    }
    result = tsj_job_confirm_started_in(argc == 2 ? argv[1] : folder, argv[0]);
    free(folder);
    if (result == TSJ_JOB_BAD_NAME || result == TSJ_JOB_NAME_HAS_EXE ||
        result == TSJ_JOB_MISSING_NAME)
        return refused("the name", result);
    if (result != TSJ_JOB_OK) return fail("cannot confirm the start of", argv[0], result);
    return 0;
}

#ifdef TSJ_JOB_RELEASE
/* The release feed (README, "Release feed"): the format is written here and read by the
 * updater's own reader; the end-to-end tests run the two against each other. */

/* A whole number from 0 to limit written in decimal digits alone. */
static int whole_number(const char *text, unsigned long limit, unsigned long *value)
{
    unsigned long v = 0;
    if (*text == '\0') return 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return 0;
        v = v * 10 + (unsigned long)(*text - '0');
        if (v > limit) return 0;
    }
    *value = v;
    return 1;
}

/* A text that one feed line can carry: no line end inside it. */
static int fits_one_line(const char *text)
{
    return strchr(text, '\n') == NULL && strchr(text, '\r') == NULL;
}

/* The updater's bound on release notes (kMaxNotesBytes), read back from the feed's line. */
#define TSJ_JOB_NOTES_MAX 1024

/* The release notes in file as one feed line's value: a line end as "\n", a backslash as
 * "\\", CRs dropped and the last line end with them. NULL (and a message) when the file
 * cannot be read, is longer than the updater takes, or holds another control byte. The
 * caller frees it. */
static char *notes_line(const char *file)
{
    size_t size = 0, i, kept = 0, end, out = 0;
    char *text = tsj_job_read_file(file, &size), *line;
    const char *refusal = NULL;
    if (text == NULL) {
        fprintf(stderr, "tolvan_sj_job: cannot read the notes %s\n", file);
        return NULL;
    }
    for (end = size; end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r'); --end) {
    }
    line = (char *)malloc(2 * end + 1);
    for (i = 0; line != NULL && refusal == NULL && i < end; ++i) {
        const unsigned char c = (unsigned char)text[i];
        if (c == '\r') continue;
        if (c < 0x20 && c != '\t' && c != '\n')
            refusal = "a control byte";
        else if (++kept > TSJ_JOB_NOTES_MAX)
            refusal = "more than 1024 bytes";
        else if (c == '\n' || c == '\\')
            line[out++] = '\\', line[out++] = c == '\n' ? 'n' : '\\';
        else
            line[out++] = (char)c;
    }
    free(text);
    if (line == NULL || refusal != NULL) {
        fprintf(stderr, "tolvan_sj_job: refused --notes: %s in %s\n",
                refusal != NULL ? refusal : "out of memory", file);
        free(line);
        return NULL;
    }
    line[out] = '\0';
    return line;
}

/* The feed's publication time: SOURCE_DATE_EPOCH when it holds UTC seconds (the
 * reproducible-builds convention), so that a release can be made again byte for byte;
 * else now. */
static unsigned long release_time(void)
{
    const char *epoch = getenv("SOURCE_DATE_EPOCH");
    unsigned long seconds;
    if (epoch != NULL && whole_number(epoch, 0xFFFFFFFFul, &seconds)) return seconds;
    return (unsigned long)time(NULL);
}

/* The updater's bound on a build of several files (kMaxBuildBytes): the largest build. */
#define TSJ_JOB_BUILD_BYTES_MAX ((unsigned long long)TSJ_MAX_BUILD_MB << 20)

/* The files of a build folder as the walk finds them. */
struct folder_files {
    char **paths;
    size_t count, capacity;
    char *odd; /* the first entry that is no regular file, when the walk stopped at one */
};

static int found_in_folder(void *context, const char *path, int regular)
{
    struct folder_files *files = (struct folder_files *)context;
    const size_t size = strlen(path) + 1;
    char *copy = (char *)malloc(size);
    if (copy == NULL) return 0;
    memcpy(copy, path, size);
    if (!regular) {
        files->odd = copy;
        return 0;
    }
    if (files->count == files->capacity) {
        size_t capacity = files->capacity * 2 + 64;
        char **grown = (char **)realloc(files->paths, capacity * sizeof *grown);
        if (grown == NULL) {
            free(copy);
            return 0;
        }
        files->paths = grown;
        files->capacity = capacity;
    }
    files->paths[files->count++] = copy;
    return 1;
}

static int path_order(const void *a, const void *b)
{
    return strcmp(*(char *const *)a, *(char *const *)b);
}

/* Why the updater would refuse the path of the files' file at, checked against the ones
 * before it (*other: the one it clashes with); NULL when it takes it. */
static const char *path_refusal(const struct folder_files *files, size_t at, const char **other)
{
    const char *path = files->paths[at];
    size_t j;
    if (!tsj_job_path_is_plain(path, strlen(path), TSJ_JOB_OLD_BUILD_SUFFIX))
        return "a path the updater refuses: 1 to 8 parts of printable ASCII, at most 200 bytes, "
               "each a plain file name and none of the updater's own names";
    for (j = 0; j < at; ++j)
        if (tsj_job_paths_clash(files->paths[j], strlen(files->paths[j]), path, strlen(path))) {
            *other = files->paths[j];
            return "one file with, or a folder of, the other on Windows";
        }
    return NULL;
}

/* The base_url line and the file lines of the build in folder; NULL after a message otherwise,
 * with *status EXIT_REFUSED for a folder the updater would refuse. Every regular file below
 * the folder, sorted by path, so that a release made again is the same feed. The caller frees
 * it. */
static char *set_lines(const char *folder, const char *base_url, int *status)
{
    struct folder_files files = {NULL, 0, 0, NULL};
    char *lines = NULL, *data = NULL, *digits = NULL, *full = NULL;
    const char *why = NULL, *other = NULL, *named = folder;
    size_t i, used, size = 0;
    unsigned long long total = 0;
    const int walked = tsj_release_walk(folder, found_in_folder, &files);

    *status = EXIT_FAILED;
    if (files.odd != NULL) {
        named = files.odd;
        why = "no regular file (a link or a device), which the updater would not follow";
    } else if (!walked) {
        fprintf(stderr, "tolvan_sj_job: cannot read the folder %s\n", folder);
    } else if (files.count == 0) {
        why = "no file in it";
    } else if (files.count > TSJ_JOB_SET_FILES_MAX) {
        why = "more than 512 files, which the updater refuses";
    }
    if (files.odd == NULL && walked && why == NULL) {
        qsort(files.paths, files.count, sizeof *files.paths, path_order);
        used = strlen(base_url) + 16;
        for (i = 0; i < files.count; ++i) used += strlen(files.paths[i]) + 96;
        lines = (char *)malloc(used);
        full = (char *)malloc(strlen(folder) + TSJ_JOB_PATH_MAX + 2);
        if (lines == NULL || full == NULL) goto done;
        used = (size_t)sprintf(lines, "base_url=%s\n", base_url);
        for (i = 0; i < files.count && why == NULL; ++i) {
            named = files.paths[i];
            if ((why = path_refusal(&files, i, &other)) != NULL) break;
            sprintf(full, "%s/%s", folder, named);
            free(data);
            free(digits);
            data = tsj_job_read_file(full, &size);
            digits = data != NULL ? tsj_release_sha256(data, size) : NULL;
            if (digits == NULL) {
                fprintf(stderr, "tolvan_sj_job: cannot read %s\n", full);
                goto done;
            }
            total += size;
            if (total > TSJ_JOB_BUILD_BYTES_MAX)
                why = "past the largest build that the updater takes, in all";
            else
                used += (size_t)sprintf(lines + used, "file=%lu %s %s\n", (unsigned long)size,
                                        digits, named);
        }
        if (why == NULL) *status = 0;
    }
done:
    if (why != NULL) {
        *status = EXIT_REFUSED;
        fprintf(stderr, "tolvan_sj_job: refused --folder: %s%s%s: %s\n", named,
                other != NULL ? " and " : "", other != NULL ? other : "", why);
    }
    for (i = 0; i < files.count; ++i) free(files.paths[i]);
    free(files.paths);
    free(files.odd);
    free(data);
    free(digits);
    free(full);
    if (*status == 0) return lines;
    free(lines);
    return NULL;
}

/* The lines of a build of one file published at url: its address, size, SHA-256 and
 * signature; NULL after a message otherwise. The caller frees it. */
static char *build_lines(tsj_release_key *key, const char *build_file, const char *url)
{
    size_t build_size = 0;
    char *build = tsj_job_read_file(build_file, &build_size), *signature, *digits, *lines = NULL;
    if (build == NULL || build_size == 0) {
        fprintf(stderr, "tolvan_sj_job: cannot read the build %s, or it is empty\n", build_file);
        free(build);
        return NULL;
    }
    signature = tsj_release_signature(key, build, build_size);
    digits = tsj_release_sha256(build, build_size);
    if (signature != NULL && digits != NULL)
        lines = (char *)malloc(strlen(url) + strlen(signature) + 128);
    if (lines != NULL)
        sprintf(lines, "url=%s\nsize=%lu\nsha256=%s\nsignature=%s\n", url,
                (unsigned long)build_size, digits, signature);
    else
        fprintf(stderr, "tolvan_sj_job: cannot sign %s\n", build_file);
    free(build);
    free(signature);
    free(digits);
    return lines;
}

/* The exit status for a build named twice or by halves (0 when it is named once), after a
 * message: a build of one file is --build with --url, a build of several --folder with
 * --base-url. Two sources would make a feed the updater refuses, so no guess is made. */
static int source_refusal(const char *folder, const char *base_url, const char *build_file,
                          const char *url)
{
    if (folder != NULL && (build_file != NULL || url != NULL))
        return usage_error("--folder goes with --base-url, not with --build or --url", NULL);
    if (folder == NULL && base_url != NULL)
        return usage_error("--base-url goes with --folder", NULL);
    if (folder == NULL && build_file == NULL)
        return usage_error("--build or --folder is required", NULL);
    if (folder != NULL && base_url == NULL) return usage_error("--base-url", " is required");
    if (folder == NULL && url == NULL) return usage_error("--url", " is required");
    if (folder != NULL && (!tsj_job_is_web_address(base_url) || !fits_one_line(base_url)))
        return refused("--base-url", TSJ_JOB_BAD_URL);
    if (folder == NULL && (!tsj_job_is_web_address(url) || !fits_one_line(url)))
        return refused("--url", TSJ_JOB_BAD_URL);
    return 0;
}

/* The lines that name the build, of several files in folder under base_url or of one at
 * build_file; NULL after a message otherwise, with *status the exit status. The caller frees
 * it. */
static char *source_lines(tsj_release_key *key, const char *folder, const char *base_url,
                          const char *build_file, const char *url, int *status)
{
    char *base, *lines;
    size_t length;
    *status = EXIT_FAILED;
    if (folder == NULL) return build_lines(key, build_file, url);
    /* Each file lies at the base and its path, so the base ends with a separator. */
    length = strlen(base_url);
    base = (char *)malloc(length + 2);
    if (base == NULL) return NULL;
    memcpy(base, base_url, length + 1);
    if (base[length - 1] != '/') memcpy(base + length, "/", 2);
    lines = set_lines(folder, base, status);
    free(base);
    return lines;
}

/* Writes the feed and its signature line to out_file; the exit status. */
static int write_signed_feed(const char *out_file, const char *feed, size_t feed_size,
                             const char *feed_signature)
{
    FILE *file = fopen(out_file, "wb");
    int failed;
    if (file == NULL) {
        fprintf(stderr, "tolvan_sj_job: cannot create %s\n", out_file);
        return EXIT_FAILED;
    }
    fwrite(feed, 1, feed_size, file);
    fprintf(file, "feed_signature=%s\n", feed_signature);
    failed = ferror(file);
    if (fclose(file) != 0) failed = 1;
    if (!failed) return 0;
    remove(out_file);
    fprintf(stderr, "tolvan_sj_job: cannot write %s\n", out_file);
    return EXIT_FAILED;
}

static int command_release(int argc, char **argv)
{
    const char *key_file = NULL, *build_file = NULL, *url = NULL, *version = NULL, *show = NULL,
               *expires_text = NULL, *rollout_text = NULL, *out_file = NULL, *notes_file = NULL,
               *folder = NULL, *base_url = NULL;
    struct option_slot options[11];
    unsigned long expires_days = 30, rollout = 100;
    char *show_utf8 = NULL, *source = NULL, *feed = NULL, *feed_signature = NULL, *notes = NULL;
    size_t k, feed_size, whole_size;
    tsj_release_key *key;
    unsigned long now = release_time();
    int i, status = EXIT_FAILED, bits = 0;

    options[0].name = "--key", options[0].value = &key_file;
    options[1].name = "--version", options[1].value = &version;
    options[2].name = "--out", options[2].value = &out_file;
    options[3].name = "--build", options[3].value = &build_file;
    options[4].name = "--url", options[4].value = &url;
    options[5].name = "--show", options[5].value = &show;
    options[6].name = "--expires-days", options[6].value = &expires_text;
    options[7].name = "--rollout", options[7].value = &rollout_text;
    options[8].name = "--notes", options[8].value = &notes_file;
    options[9].name = "--folder", options[9].value = &folder;
    options[10].name = "--base-url", options[10].value = &base_url;
    for (i = 0; i < argc; i += 2)
        if (take_option(argc, argv, i, options, 11) != 0) return EXIT_USAGE;
    for (k = 0; k < 3; ++k)
        if (*options[k].value == NULL) return usage_error(options[k].name, " is required");
    if ((status = source_refusal(folder, base_url, build_file, url)) != 0) return status;
    status = EXIT_FAILED;
    if (!tsj_job_is_version(version)) return refused("--version", TSJ_JOB_BAD_VERSION);
    if (show != NULL && !fits_one_line(show)) return usage_error("--show must be one line", NULL);
    /* A hundred years: past that a feed is a mistake, not a release. */
    if (expires_text != NULL && !whole_number(expires_text, 36500, &expires_days))
        return usage_error("--expires-days must be a whole number of days: ", expires_text);
    /* Every updater would refuse the feed until its clock came near that time. */
    if (now > (unsigned long)time(NULL) + TSJ_JOB_FEED_CLOCK_SKEW) {
        fprintf(stderr,
                "tolvan_sj_job: refused SOURCE_DATE_EPOCH: more than %d seconds past this "
                "machine's clock, a feed every updater refuses\n",
                TSJ_JOB_FEED_CLOCK_SKEW);
        return EXIT_REFUSED;
    }
    if (rollout_text != NULL && !whole_number(rollout_text, 100, &rollout))
        return usage_error("--rollout must be a whole percentage from 0 to 100: ", rollout_text);

    key = tsj_release_key_read(key_file, &bits);
    if (key == NULL) {
        fprintf(stderr, "tolvan_sj_job: cannot read a private key from %s\n", key_file);
        return EXIT_FAILED;
    }
    /* The updater's check takes RSA keys of these sizes only: a feed signed otherwise would be
     * refused by every installation. */
    if (bits < 2048 || bits > 4096) {
        tsj_release_key_free(key);
        fprintf(stderr, "tolvan_sj_job: refused --key: not an RSA key of 2048 to 4096 bits\n");
        return EXIT_REFUSED;
    }
    if (notes_file != NULL && (notes = notes_line(notes_file)) == NULL) {
        status = EXIT_REFUSED;
        goto done;
    }
    source = source_lines(key, folder, base_url, build_file, url, &status);
    if (source == NULL) goto done;
    status = EXIT_FAILED;
    show_utf8 = tsj_release_utf8(show != NULL ? show : "");
    feed = (char *)malloc(strlen(source) + strlen(version) +
                          (show_utf8 != NULL ? strlen(show_utf8) : 0) +
                          (notes != NULL ? strlen(notes) : 0) + 2048);
    if (show_utf8 == NULL || feed == NULL) {
        fprintf(stderr, "tolvan_sj_job: out of memory\n");
        goto done;
    }
    feed_size = (size_t)sprintf(feed,
                                "tolvan_sj feed 1\nversion=%s\n%sshow=%s\npublished=%lu\n"
                                "expires=%lu\n",
                                version, source, show_utf8, now, now + expires_days * 86400ul);
    if (rollout_text != NULL)
        feed_size += (size_t)sprintf(feed + feed_size, "rollout=%lu\n", rollout);
    if (notes != NULL) feed_size += (size_t)sprintf(feed + feed_size, "notes=%s\n", notes);
    feed_signature = tsj_release_signature(key, feed, feed_size);
    if (feed_signature == NULL) {
        fprintf(stderr, "tolvan_sj_job: cannot sign the feed\n");
        goto done;
    }
    whole_size = feed_size + strlen("feed_signature=\n") + strlen(feed_signature);
    if (whole_size > TSJ_JOB_FEED_LIMIT) {
        fprintf(stderr,
                "tolvan_sj_job: refused: the feed would be %lu bytes, past the %d that the updater "
                "reads; shorten --show or --url, or the paths of the folder's files\n",
                (unsigned long)whole_size, TSJ_JOB_FEED_LIMIT);
        status = EXIT_REFUSED;
        goto done;
    }
    status = write_signed_feed(out_file, feed, feed_size, feed_signature);
done:
    free(notes);
    free(feed_signature);
    free(show_utf8);
    free(feed);
    free(source);
    tsj_release_key_free(key);
    return status;
}
#endif

int main(int argc, char **argv)
{
    int i;
#ifdef _WIN32
    /* The same bytes on both platforms: no CR added before each LF of the output. */
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    /* Only where a command or its first argument would be, so that "--help" can still be
     * the value of an option. */
    for (i = 1; i < argc && i <= 2; ++i)
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(usage_text, stdout);
            return 0;
        }
    if (argc < 2) return usage_error("no command given", NULL);
    if (strcmp(argv[1], "write") == 0) return command_write(argc - 2, argv + 2);
    if (strcmp(argv[1], "read") == 0) return command_read(argc - 2, argv + 2);
    if (strcmp(argv[1], "start") == 0) return command_start(argc - 2, argv + 2);
    if (strcmp(argv[1], "status") == 0) return command_status(argc - 2, argv + 2);
    if (strcmp(argv[1], "confirm") == 0) return command_confirm(argc - 2, argv + 2);
#ifdef TSJ_JOB_RELEASE
    if (strcmp(argv[1], "release") == 0) return command_release(argc - 2, argv + 2);
#endif
    return usage_error("unknown command ", argv[1]);
}
