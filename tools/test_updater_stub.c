/* Stands in for the updater in the start test: it records the folder it was started in, so
 * the test can tell that the right program ran in the right current directory. */
#include <stdio.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

int main(void)
{
    char folder[4096];
    FILE *log;
#ifdef _WIN32
    DWORD length = GetCurrentDirectoryA(sizeof folder, folder);
    if (length == 0 || length >= sizeof folder) return 1;
#else
    if (getcwd(folder, sizeof folder) == NULL) return 1;
#endif
    /* Written under a temporary name and renamed, so the waiting test never reads it half done. */
    log = fopen("stub.log.part", "wb");
    if (log == NULL) return 1;
    fprintf(log, "%s\n", folder);
    if (fclose(log) != 0) return 1;
    return rename("stub.log.part", "stub.log") == 0 ? 0 : 1;
}
