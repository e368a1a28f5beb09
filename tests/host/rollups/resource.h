// Resource ids of the host rollup tests' own dialog and strings.
#ifndef HOST_ROLLUPS_TEST_RESOURCE_H
#define HOST_ROLLUPS_TEST_RESOURCE_H

#define IDS_TITLE   1
#define IDS_ITEM_A  2
#define IDS_ITEM_B  3
#define IDS_ITEM_C  4

#define IDD_ROLLUP  200
#define IDD_PLAIN   201

#define IDC_CHOICE  300
#define IDC_EDIT    301
#define IDC_SPIN    302
#define IDC_CHECK   303
#define IDC_LABEL   304

#endif
