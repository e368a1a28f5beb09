// Resource ids of the module: string table, dialog templates and their
// controls, the logo bitmap, and the about-page address. Read by the user
// interface's code and by windres (plain #defines only, so the resource
// compiler takes it).
#ifndef VELQUIN_UI_RESOURCE_H
#define VELQUIN_UI_RESOURCE_H

// The string table and the parameter rollup's bound controls belong to the
// parameter table (params/); this header adds what only the resources and
// the dialog procedures name.
#include "params/RollupIds.h"
#include "params/VelquinStrings.h"

// Bitmap and dialog templates. 103 is reserved for an alternative About
// layout that nothing opens; the module does not carry it.
#define IDB_LOGO                          101
#define IDD_ABOUT_ALT                     103
#define IDD_ABOUT                         104

// Resource type of the dialog-initialisation data (starting combo-box lists).
#define RT_VELQUIN_DLGINIT                240

// Controls without an id of their own (labels, frames, the logo).
#ifndef IDC_STATIC
#define IDC_STATIC                        (-1)
#endif

// Labels of the parameter rollup (template 102) that the enabling rule
// greys out with their parameters.
#define IDC_COORD_SYS_LABEL               1008
#define IDC_WRAP_MODE_LABEL               1009
#define IDC_UVW_CHANNEL_LABEL             1010
#define IDC_DATA_CHANNEL_LABEL            1012

// Controls of the About rollup (template 104); ids are per template, so 1022
// here is unrelated to the spinner of template 102.
#define IDC_ABOUT_LINK                    1022
#define IDC_ABOUT_VERSION                 1026

// The product's about page, opened by the About rollup's link button, and
// the button's caption, the address of the product's web site (short enough
// for the 96-unit button). Until the project has a domain of its own both
// use the documentation domain example.com.
#define VELQUIN_ABOUT_URL                 L"https://velquin.example.com/about"
#define VELQUIN_ABOUT_CAPTION             L"velquin.example.com"

#endif
