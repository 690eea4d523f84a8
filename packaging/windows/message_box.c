// SPDX-License-Identifier: MIT
/* Answers another program's message box, as a user does: waits up to 30 s
 * for a visible box whose text holds WORDS, prints its title and text, and
 * presses its button ok or cancel. Exits 1 when no such box came.
 *   message_box WORDS ok|cancel */
#include <stdio.h>
#include <string.h>
#include <windows.h>

struct Search {
    const char* words;
    HWND box;
    char text[1024];
};

static BOOL CALLBACK FindWords(HWND child, LPARAM context) {
    struct Search* search = (struct Search*)context;
    char kind[16];
    if (GetClassNameA(child, kind, sizeof kind) == 0 || lstrcmpiA(kind, "Static") != 0) return TRUE;
    GetWindowTextA(child, search->text, sizeof search->text);
    return strstr(search->text, search->words) == NULL;
}

static BOOL CALLBACK FindBox(HWND window, LPARAM context) {
    struct Search* search = (struct Search*)context;
    char kind[16];
    if (!IsWindowVisible(window) || GetClassNameA(window, kind, sizeof kind) == 0 || strcmp(kind, "#32770") != 0) {
        return TRUE;
    }
    search->text[0] = '\0';
    EnumChildWindows(window, FindWords, context);
    if (strstr(search->text, search->words) == NULL) return TRUE;
    search->box = window;
    return FALSE;
}

int main(int argc, char** argv) {
    if (argc != 3 || (strcmp(argv[2], "ok") != 0 && strcmp(argv[2], "cancel") != 0)) {
        fputs("usage: message_box WORDS ok|cancel\n", stderr);
        return 2;
    }
    struct Search search = {.words = argv[1]};
    for (int tries = 0; tries < 300 && search.box == NULL; ++tries) {
        EnumWindows(FindBox, (LPARAM)&search);
        if (search.box == NULL) Sleep(100);
    }
    if (search.box == NULL) return 1;
    char title[256] = "";
    GetWindowTextA(search.box, title, sizeof title);
    printf("%s\n%s\n", title, search.text);
    const HWND button = GetDlgItem(search.box, strcmp(argv[2], "ok") == 0 ? IDOK : IDCANCEL);
    if (button == NULL) return 1;
    PostMessageA(search.box, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED), (LPARAM)button);
    return 0;
}
