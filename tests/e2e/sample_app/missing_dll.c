/* The DLL that sample_app_missing_dll imports from and that no test copies beside it. */
__declspec(dllexport) int sample_missing_function(void) { return 2; }
