// Wine 8.0 (Debian 12's) has no bcryptprimitives.dll, which every Go program since Go 1.22
// loads at start for ProcessPrng; Windows 10 and later carry it. This stand-in answers the
// same call from the system's random source, so the real core starts under wine. It goes
// into the test wine prefix only (tools/windows/wine-prefix.sh), never beside the program.
#include <windows.h>
#include <bcrypt.h>

__declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size) {
    while (size > 0) {
        ULONG chunk = size > 0x40000000u ? 0x40000000u : (ULONG)size;
        if (!BCRYPT_SUCCESS(BCryptGenRandom(NULL, data, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return FALSE;
        data += chunk;
        size -= chunk;
    }
    return TRUE;
}
