// Export macro and the small set of constants shared by the stand-in CAD host and its extension
// libraries (dialog results, message box styles, key codes).
#pragma once

// Marks a host class or function as part of the host's binary interface. Extension libraries
// build with hidden visibility, so every host declaration they use must carry it.
#define CADHOST_API __attribute__((visibility("default")))

// Dialog and message box results.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Message box styles: buttons in the low nibble, icon in the next one.
inline constexpr unsigned MB_OK = 0x00;
inline constexpr unsigned MB_OKCANCEL = 0x01;
inline constexpr unsigned MB_YESNO = 0x04;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;

// Key codes handed to controls.
inline constexpr unsigned VK_RETURN = 0x0D;
inline constexpr unsigned VK_SPACE = 0x20;
inline constexpr unsigned VK_LEFT = 0x25;
inline constexpr unsigned VK_UP = 0x26;
inline constexpr unsigned VK_RIGHT = 0x27;
inline constexpr unsigned VK_DOWN = 0x28;

// Menu item state.
inline constexpr unsigned MF_STRING = 0x0000;
inline constexpr unsigned MF_CHECKED = 0x0008;
