/* Reads a file's version resource back through the Win32 version API, as Explorer and
 * installers do, and checks it against the project's version.
 * usage: version_info FILE VERSION DLL|APP
 * Prints what it read; exits 1 on any difference. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static int failures;

static void expect(const char* what, const char* got, const char* wanted) {
    printf("%s: %s\n", what, got);
    if (strcmp(got, wanted) != 0) {
        printf("  FAIL: wanted %s\n", wanted);
        ++failures;
    }
}

static const char* string_value(const void* info, const char* name) {
    char path[128];
    void* value = NULL;
    UINT length = 0;
    /* English (US), Unicode code page: the block the resource carries. */
    snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", name);
    if (!VerQueryValueA(info, path, &value, &length) || length == 0) return "(none)";
    return (const char*)value;
}

static void four_parts(char* text, size_t size, DWORD ms, DWORD ls) {
    snprintf(text, size, "%u.%u.%u.%u", (unsigned)HIWORD(ms), (unsigned)LOWORD(ms),
             (unsigned)HIWORD(ls), (unsigned)LOWORD(ls));
}

int main(int argc, char** argv) {
    static char info[16384];
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    char text[64], wanted[64];
    DWORD size;

    if (argc != 4) {
        fprintf(stderr, "usage: version_info FILE VERSION DLL|APP\n");
        return 2;
    }
    size = GetFileVersionInfoSizeA(argv[1], NULL);
    if (size == 0 || size > sizeof info || !GetFileVersionInfoA(argv[1], 0, size, info)) {
        printf("%s: no version resource (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    if (!VerQueryValueA(info, "\\", (void**)&fixed, &length) || length < sizeof *fixed ||
        fixed->dwSignature != VS_FFI_SIGNATURE) {
        printf("%s: no fixed file information\n", argv[1]);
        return 1;
    }
    snprintf(wanted, sizeof wanted, "%s.0", argv[2]);
    four_parts(text, sizeof text, fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    expect("fixed file version", text, wanted);
    four_parts(text, sizeof text, fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    expect("fixed product version", text, wanted);
    expect("file type",
           fixed->dwFileType == VFT_DLL   ? "DLL"
           : fixed->dwFileType == VFT_APP ? "APP"
                                          : "other",
           argv[3]);
    expect("FileVersion", string_value(info, "FileVersion"), argv[2]);
    expect("ProductVersion", string_value(info, "ProductVersion"), argv[2]);
    expect("ProductName", string_value(info, "ProductName"), "kova");
    expect("OriginalFilename", string_value(info, "OriginalFilename"), argv[1]);
    printf("FileDescription: %s\n", string_value(info, "FileDescription"));
    if (strncmp(string_value(info, "FileDescription"), "kova", 4) != 0) {
        printf("  FAIL: wanted a description that names kova\n");
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
