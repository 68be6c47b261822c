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
 *     job.target_name = "demo";                      (demo.exe in the updater's folder)
 *     job.display_name = "Demo 2.0";
 *     job.fail_page = "https://example.com/download";
 *     job.sha256 = NULL;                             (or the 64 hex digits of the build)
 *     job.signature = NULL;                          (or the bytes of the build's signature
 *                                                     file, with job.signature_size)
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
 */
#ifndef TOLVAN_SJ_JOB_H
#define TOLVAN_SJ_JOB_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define TSJ_JOB_API static inline
#elif defined(__GNUC__) || defined(_MSC_VER)
#define TSJ_JOB_API static __inline
#else
#define TSJ_JOB_API static
#endif

#ifdef _WIN32
#define TSJ_JOB_SEPARATOR '\\'
#define TSJ_JOB_UPDATER_NAME "tolvan_sj.exe"
#else
#define TSJ_JOB_SEPARATOR '/'
#define TSJ_JOB_UPDATER_NAME "tolvan_sj"
#endif
#define TSJ_JOB_FILE_NAME "tolvan_sj.ini"

/* The updater reads a stored value through a 10,240-byte buffer, so a hex form longer than
 * 10,239 digits would be cut; a text of more bytes than this cannot arrive whole. */
#define TSJ_JOB_TEXT_LIMIT 5119

/* A signature is as long as the publisher's RSA modulus: 2048 to 4096 bits. */
#define TSJ_JOB_SIGNATURE_MIN 256
#define TSJ_JOB_SIGNATURE_MAX 512

typedef struct tsj_job {
    const char *download_url; /* required: where the new executable is fetched from */
    const char *target_name;  /* required: base name of the executable, without ".exe" */
    const char *display_name; /* shown in the ready notice; NULL writes it empty */
    const char *fail_page;    /* opened when the replacement fails; NULL writes it empty */
    const char *sha256;       /* 64 hex digits of the new build, either case; NULL leaves the key out */
    /* The new build's signature as openssl dgst -sha256 -sign writes it, required by an
     * updater built with a public key; NULL leaves the key out. */
    const unsigned char *signature;
    size_t signature_size;
} tsj_job;

typedef enum tsj_job_result {
    TSJ_JOB_OK = 0,
    TSJ_JOB_MISSING_URL,     /* download_url NULL or empty: the updater would do nothing */
    TSJ_JOB_MISSING_NAME,    /* target_name NULL or empty: likewise */
    TSJ_JOB_BAD_SHA256,      /* sha256 given but not exactly 64 hex digits */
    TSJ_JOB_TEXT_TOO_LONG,   /* a text longer than TSJ_JOB_TEXT_LIMIT bytes */
    TSJ_JOB_NO_FOLDER,       /* updater_folder NULL or empty */
    TSJ_JOB_NO_MEMORY,
    TSJ_JOB_CANNOT_CREATE,   /* the job file could not be created (folder missing, no rights) */
    TSJ_JOB_CANNOT_WRITE,    /* writing or closing the job file failed; the file is removed */
    TSJ_JOB_CANNOT_START,    /* the updater could not be started (missing, not executable) */
    TSJ_JOB_BAD_SIGNATURE    /* signature given but not TSJ_JOB_SIGNATURE_MIN to _MAX bytes */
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
    case TSJ_JOB_CANNOT_CREATE: return "the job file cannot be created";
    case TSJ_JOB_CANNOT_WRITE: return "the job file cannot be written";
    case TSJ_JOB_CANNOT_START: return "the updater cannot be started";
    case TSJ_JOB_BAD_SIGNATURE: return "the signature is not of an RSA key of 2048 to 4096 bits";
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
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return 0;
    }
    return text[64] == '\0';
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

/* Checks the job and writes it as "tolvan_sj.ini" into updater_folder, replacing an earlier
 * one. Nothing is written when the job is not valid. */
TSJ_JOB_API tsj_job_result tsj_job_write(const char *updater_folder, const tsj_job *job)
{
    const char *texts[5];
    char *path, *signature = NULL;
    FILE *file;
    size_t i;
    int failed;

    if (job->download_url == NULL || job->download_url[0] == '\0') return TSJ_JOB_MISSING_URL;
    if (job->target_name == NULL || job->target_name[0] == '\0') return TSJ_JOB_MISSING_NAME;
    if (job->sha256 != NULL && !tsj_job_is_sha256(job->sha256)) return TSJ_JOB_BAD_SHA256;
    if (job->signature != NULL && (job->signature_size < TSJ_JOB_SIGNATURE_MIN ||
                                   job->signature_size > TSJ_JOB_SIGNATURE_MAX))
        return TSJ_JOB_BAD_SIGNATURE;
    texts[0] = job->download_url;
    texts[1] = job->target_name;
    texts[2] = job->display_name;
    texts[3] = job->fail_page;
    texts[4] = job->sha256;
    for (i = 0; i < 5; ++i)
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
    file = fopen(path, "wb");
    if (file == NULL) {
        free(signature);
        free(path);
        return TSJ_JOB_CANNOT_CREATE;
    }
    fputs("[", file);
    tsj_job_put_hex(file, "general");
    fputs("]\r\n", file);
    tsj_job_put_line(file, "site_2_down", job->download_url);
    tsj_job_put_line(file, "name_2_write_noext", job->target_name);
    tsj_job_put_line(file, "name_2_show", job->display_name);
    tsj_job_put_line(file, "page_2_open_when_fail", job->fail_page);
    if (job->sha256 != NULL) tsj_job_put_line(file, "sha256_2_verify", job->sha256);
    if (signature != NULL) tsj_job_put_line(file, "sig_2_verify", signature);
    free(signature);
    failed = ferror(file);
    if (fclose(file) != 0) failed = 1;
    /* A half-written job could send the updater to a cut URL; better no job at all. */
    if (failed) remove(path);
    free(path);
    return failed ? TSJ_JOB_CANNOT_WRITE : TSJ_JOB_OK;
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

#endif /* TOLVAN_SJ_JOB_H */
