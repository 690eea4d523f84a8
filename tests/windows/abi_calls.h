// SPDX-License-Identifier: MIT
/*
 * Calls made by hand for the ABI tests of the DLLs: on 32-bit Windows the
 * argument slots are pushed one by one, so that the stack pointer can be
 * compared before and after: the callee must remove exactly the argument
 * bytes of its signature. And the address that the loader bound to a name
 * imported from a DLL, to compare with GetProcAddress; and the two together
 * on one export.
 */
#ifndef I2C_USB_ABI_CALLS_H
#define I2C_USB_ABI_CALLS_H

#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#if defined(_WIN64)
/* One calling convention on 64-bit Windows: the compiler makes the call,
 * with every slot of the longest signature (a callee ignores the ones it
 * does not take). */
static uint32_t CallExport(FARPROC f, const uintptr_t* a, int argumentBytes, int* leftOver) {
    typedef uintptr_t (*Fn5)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    (void)argumentBytes;
    *leftOver = 0;
    return (uint32_t)((Fn5)(void (*)(void))f)(a[0], a[1], a[2], a[3], a[4]);
}
#else
/* Pushes the argument slots, last first, calls f and measures how far the
 * stack pointer is from where it was before the pushes: 0 when the callee
 * removed all of them. */
static uint32_t CallExport(FARPROC f, const uintptr_t* arguments, int argumentBytes, int* leftOver) {
    int count = argumentBytes / 4;
    uint32_t eax;
    int32_t distance;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "pushl -4(%%edi,%%ecx,4)\n\t"
        "decl %%ecx\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "call *%%ebx\n\t"
        "movl %%esi, %%edx\n\t"
        "subl %%esp, %%edx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(eax), "=d"(distance), "+c"(count)
        : "b"(f), "D"(arguments)
        : "esi", "memory", "cc");
    *leftOver = distance;
    return eax;
}
#endif

/* The address that the loader bound, through this program's import table,
 * to the name imported from the DLL; NULL when the name is not imported. */
static FARPROC BoundImport(const char* dll, const char* name) {
    const BYTE* image = (const BYTE*)GetModuleHandleA(NULL);
    const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(image + ((const IMAGE_DOS_HEADER*)image)->e_lfanew);
    const IMAGE_DATA_DIRECTORY* directory = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    const IMAGE_IMPORT_DESCRIPTOR* d = (const IMAGE_IMPORT_DESCRIPTOR*)(image + directory->VirtualAddress);
    for (; d->Name != 0; ++d) {
        const IMAGE_THUNK_DATA* names;
        const IMAGE_THUNK_DATA* bound;
        if (_stricmp((const char*)(image + d->Name), dll) != 0) continue;
        names = (const IMAGE_THUNK_DATA*)(image + d->OriginalFirstThunk);
        bound = (const IMAGE_THUNK_DATA*)(image + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++bound) {
            const IMAGE_IMPORT_BY_NAME* byName;
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            byName = (const IMAGE_IMPORT_BY_NAME*)(image + names->u1.AddressOfData);
            if (strcmp((const char*)byName->Name, name) == 0) return (FARPROC)bound->u1.Function;
        }
    }
    return NULL;
}

/* Finds the export named name in the DLL dll (loaded as module) by name, by
 * ordinal and through this program's import table and, where the three
 * agree, calls it with its argument slots: *result is what it returned,
 * *removed the argument bytes it removed. Each fault is printed as a FAIL
 * line and counted in *failures. Returns 0 when the export was not called. */
static int CallEveryWay(HMODULE module, const char* dll, const char* name, WORD ordinal, const uintptr_t* arguments,
                        int argumentBytes, uint32_t* result, int* removed, int* failures) {
    FARPROC byName = GetProcAddress(module, name);
    FARPROC byOrdinal = GetProcAddress(module, (LPCSTR)(uintptr_t)ordinal);
    FARPROC imported = BoundImport(dll, name);
    int leftOver = 0;
    if (byName == NULL || byName != byOrdinal || byName != imported) {
        printf("FAIL: %s: by name %p, by ordinal %u %p, imported by name %p\n", name, (void*)(uintptr_t)byName,
               ordinal, (void*)(uintptr_t)byOrdinal, (void*)(uintptr_t)imported);
        ++*failures;
        return 0;
    }
    *result = CallExport(byName, arguments, argumentBytes, &leftOver);
    *removed = argumentBytes - leftOver;
    if (leftOver != 0) {
        printf("FAIL: %s: removed %d argument bytes, expected %d\n", name, *removed, argumentBytes);
        ++*failures;
    }
    return 1;
}

#endif /* I2C_USB_ABI_CALLS_H */
