// Resource ids of the module: string table, dialog templates and their
// controls, the logo bitmap, and the about-page address. Read by the module's
// code and by windres (plain #defines only, so the resource compiler takes it).
#ifndef VELQUIN_UI_RESOURCE_H
#define VELQUIN_UI_RESOURCE_H

// String table (language 1033), ids 1..28 with no gap.
#define IDS_LIBDESCRIPTION                1
#define IDS_CLASS_NAME                    2
#define IDS_PARAMS                        3
#define IDS_BRAND_NAME                    4
#define IDS_BRAND_SHORT_NAME              5
#define IDS_VERSION_DATE                  6
#define IDS_PARAMETERS                    7
#define IDS_INFO_TYPE                     8
#define IDS_COORD_SYS                     9
#define IDS_UVW_CHANNEL                   10
#define IDS_WRAP_MODE                     11
#define IDS_NORMAL                        12
#define IDS_FACE_INDEX                    13
#define IDS_BARY_COORDS                   14
#define IDS_UVW_COORDS                    15
#define IDS_REFLECT_VECTOR                16
#define IDS_REFRACT_VECTOR                17
#define IDS_OBJECT_BOUNDING_BOX           18
#define IDS_WRAP_NONE                     19
#define IDS_WRAP_CLAMP                    20
#define IDS_WRAP_REPEAT                   21
#define IDS_COORD_CAMERA                  22
#define IDS_COORD_WORLD                   23
#define IDS_COORD_OBJECT                  24
#define IDS_USE_FULL_CAMERA_NORMAL_RANGE  25
#define IDS_VERTEX_DATA                   26
#define IDS_DATA_CHANNEL                  27
#define IDS_NO_DESCRIPTION                28

// Bitmap and dialog templates. 103 is reserved for an alternative About
// layout that nothing opens; the module does not carry it.
#define IDB_LOGO                          101
#define IDD_PANEL                         102
#define IDD_ABOUT_ALT                     103
#define IDD_ABOUT                         104

// Resource type of the dialog-initialisation data (starting combo-box lists).
#define RT_VELQUIN_DLGINIT                240

// Controls without an id of their own (labels, frames, the logo).
#ifndef IDC_STATIC
#define IDC_STATIC                        (-1)
#endif

// Controls of the parameter rollup (template 102).
#define IDC_COORD_SYS                     1005
#define IDC_INFO_TYPE                     1006
#define IDC_WRAP_MODE                     1007
#define IDC_COORD_SYS_LABEL               1008
#define IDC_WRAP_MODE_LABEL               1009
#define IDC_UVW_CHANNEL_LABEL             1010
#define IDC_USE_FULL_CAMERA_NORMAL_RANGE  1011
#define IDC_DATA_CHANNEL_LABEL            1012
#define IDC_UVW_CHANNEL_EDIT              1021
#define IDC_UVW_CHANNEL_SPIN              1022
#define IDC_DATA_CHANNEL_EDIT             1023
#define IDC_DATA_CHANNEL_SPIN             1024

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
