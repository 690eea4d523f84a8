// SPDX-License-Identifier: MIT
/* Looks into a running I2CPanel from another process. Exits 1 while no
 * panel window is there.
 *   panel_memo_reader         the memo text on standard output (bytes as the
 *                             window holds them, Windows-1252), the window's
 *                             outer and client sizes on standard error
 *   panel_memo_reader focus   the control that has the keyboard focus, as
 *                             its class and its left,top in the client area
 *                             ("Button 32,56"), or "window" for the window */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static BOOL CALLBACK FindMemo(HWND child, LPARAM found) {
    char className[16];
    if (GetClassNameA(child, className, sizeof className) > 0 && lstrcmpiA(className, "Edit") == 0 &&
        (GetWindowLongA(child, GWL_STYLE) & ES_MULTILINE) != 0) {
        *(HWND*)found = child;
        return FALSE;
    }
    return TRUE;
}

static int PrintMemo(HWND form) {
    HWND memo = NULL;
    EnumChildWindows(form, FindMemo, (LPARAM)&memo);
    if (memo == NULL) return 1;

    RECT outer, client;
    GetWindowRect(form, &outer);
    GetClientRect(form, &client);
    fprintf(stderr, "window %ld,%ld %ldx%ld client %ldx%ld\n", outer.left, outer.top, outer.right - outer.left,
            outer.bottom - outer.top, client.right, client.bottom);

    /* Another process's edit text comes only through WM_GETTEXT. */
    const LRESULT size = SendMessageA(memo, WM_GETTEXTLENGTH, 0, 0) + 1;
    char* text = malloc((size_t)size);
    if (text == NULL) return 1;
    const LRESULT length = SendMessageA(memo, WM_GETTEXT, (WPARAM)size, (LPARAM)text);
    _setmode(_fileno(stdout), _O_BINARY); /* the text as it is, "\r\n" included */
    fwrite(text, 1, (size_t)length, stdout);
    free(text);
    return 0;
}

/* The focus belongs to the window's thread: another process asks for it. */
static int PrintFocus(HWND form) {
    GUITHREADINFO thread = {.cbSize = sizeof thread};
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(form, NULL), &thread)) return 1;
    if (thread.hwndFocus == form) {
        puts("window");
        return 0;
    }
    if (thread.hwndFocus == NULL || GetParent(thread.hwndFocus) != form) {
        puts("none");
        return 0;
    }
    char className[16];
    RECT bounds;
    GetClassNameA(thread.hwndFocus, className, sizeof className);
    GetWindowRect(thread.hwndFocus, &bounds);
    MapWindowPoints(NULL, form, (POINT*)&bounds, 2);
    printf("%s %ld,%ld\n", className, bounds.left, bounds.top);
    return 0;
}

int main(int argc, char** argv) {
    HWND form = FindWindowA("TForm1", "USB VERS I2C");
    if (form == NULL) return 1;
    if (argc > 1 && strcmp(argv[1], "focus") == 0) return PrintFocus(form);
    return PrintMemo(form);
}
