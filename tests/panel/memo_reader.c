/* Prints the memo text of a running I2CPanel (bytes as the window holds
 * them, Windows-1252) on standard output, and the window's outer and client
 * sizes on standard error. Exits 1 while no panel window is there.
 *   panel_memo_reader */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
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

int main(void) {
    HWND form = FindWindowA("TForm1", "USB VERS I2C");
    HWND memo = NULL;
    if (form == NULL) return 1;
    EnumChildWindows(form, FindMemo, (LPARAM)&memo);
    if (memo == NULL) return 1;

    RECT outer, client;
    GetWindowRect(form, &outer);
    GetClientRect(form, &client);
    fprintf(stderr, "window %ld,%ld %ldx%ld client %ldx%ld\n", outer.left, outer.top, outer.right - outer.left,
            outer.bottom - outer.top, client.right, client.bottom);

    /* Another process's edit text comes only through WM_GETTEXT. */
    char text[4096];
    _setmode(_fileno(stdout), _O_BINARY); /* the text as it is, "\r\n" included */
    LRESULT length = SendMessageA(memo, WM_GETTEXT, sizeof text, (LPARAM)text);
    fwrite(text, 1, (size_t)length, stdout);
    return 0;
}
