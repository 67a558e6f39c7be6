// A stand-in for a DLL that someone planted beside a program under a system DLL's name.
// It does nothing when loaded; its one export tells it from the real one.
#include <windows.h>

extern "C" __declspec(dllexport) int plantedLibraryMarker() { return 1; }

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
