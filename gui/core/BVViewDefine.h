// Vocabulary of the view toolkit: input event types, key codes, view kinds.
#pragma once

// Input event types (the input record's type).
#define BV_MOUSE_LDOWN   1
#define BV_MOUSE_LUP     2
#define BV_MOUSE_RDOWN   3
#define BV_MOUSE_RUP     4
#define BV_MOUSE_MOVE    5
#define BV_MOUSE_WHEEL   6
#define BV_KEY_DOWN      100
#define BV_KEY_UP        101
#define BV_KEY_CHAR      102

// Key codes of key events; other keys keep their GLFW code, characters their code point.
#define BV_VK_LEFT       1
#define BV_VK_RIGHT      2
#define BV_VK_UP         3
#define BV_VK_DOWN       4
#define BV_VK_ENTER      5
#define BV_VK_BACK       6
#define BV_VK_DELETE     7
#define BV_VK_PAGEUP     9
#define BV_VK_PAGEDOWN   10
#define BV_VK_ESCAPE     11
#define BV_VK_HOME       12
#define BV_VK_END        13
#define BV_VK_SPACE      14
#define BV_VK_CTRL       32
#define BV_VK_SHIFT      33

// View kinds.
#define BV_VIEW_BASE     0
#define BV_VIEW_OVER     1
#define BV_VIEW_BTTN     2
#define BV_VIEW_TEXT     3
#define BV_VIEW_EDIT     4
#define BV_VIEW_LIST     5
#define BV_VIEW_TREE     6
#define BV_VIEW_LINE     7
#define BV_VIEW_MENU     8
#define BV_VIEW_SLID     9
#define BV_VIEW_IMAGE    10
#define BV_VIEW_COLOR    13
#define BV_VIEW_COMBO    14
#define BV_VIEW_POINT    15
#define BV_VIEW_PAGE     100
#define BV_VIEW_ITEM     101
#define BV_VIEW_CNNT     200
#define BV_VIEW_MAIN     1000

// Layer of the main view's top views: drawn after every other layer.
#define BV_LAYER_TOP     255
