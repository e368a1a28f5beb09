/* The parameter rollup's template and the controls bound to parameters,
   named by the block descriptor's rollup bindings and by the template in
   ui/Velquin.rc. Plain preprocessor lines only, so the resource compiler
   takes it. */
#ifndef VELQUIN_PARAMS_ROLLUPIDS_H
#define VELQUIN_PARAMS_ROLLUPIDS_H

#define IDD_PANEL                         102

#define IDC_COORD_SYS                     1005
#define IDC_INFO_TYPE                     1006
#define IDC_WRAP_MODE                     1007
#define IDC_USE_FULL_CAMERA_NORMAL_RANGE  1011
#define IDC_UVW_CHANNEL_EDIT              1021
#define IDC_UVW_CHANNEL_SPIN              1022
#define IDC_DATA_CHANNEL_EDIT             1023
#define IDC_DATA_CHANNEL_SPIN             1024

#endif
