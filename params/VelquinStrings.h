/* The module's string table: ids 1..28 with no gap and their English texts
   (language 1033). The one source of the texts: ui/Velquin.rc expands the
   table into its STRINGTABLE, and the native string loader answers from it.
   Plain preprocessor lines only, so the resource compiler takes it. */
#ifndef VELQUIN_PARAMS_VELQUINSTRINGS_H
#define VELQUIN_PARAMS_VELQUINSTRINGS_H

/* A new string takes the next number, 29, and a matching line at the end of VELQUIN_STRING_TABLE.
   Removing one from the middle means renumbering those after it, to keep the ids free of gaps. */
#define IDS_LIBDESCRIPTION                1
/* Also passed to the interface descriptor beside the script name IVelquin, which is a literal
   there. */
#define IDS_CLASS_NAME                    2
/* The rollup's title in the block descriptor. It has an id of its own, so the title can change
   without the class name. */
#define IDS_PARAMS                        3
#define IDS_BRAND_NAME                    4
#define IDS_BRAND_SHORT_NAME              5
/* A fixed text that does not follow the build, so it has to be edited by hand. */
#define IDS_VERSION_DATE                  6
/* Display text only; the block's internal name is the separate literal "parameters" in its
   descriptor. */
#define IDS_PARAMETERS                    7
/* The block descriptor passes 0 as the name id of infoType, coordSys and wrapMode, so it does not
   refer to this label or to those of the other two. */
#define IDS_INFO_TYPE                     8
#define IDS_COORD_SYS                     9
/* The block descriptor gives this as the name id of uvwChannel. */
#define IDS_UVW_CHANNEL                   10
#define IDS_WRAP_MODE                     11
/* The information type names are 12 to 18 and 26, not in the order of the parameter's values:
   value 0 is IDS_FACE_INDEX, 13, and value 3 is this one, 12. An id therefore can't be computed
   from a value; the block descriptor lists each one. */
#define IDS_NORMAL                        12
#define IDS_FACE_INDEX                    13
#define IDS_BARY_COORDS                   14
#define IDS_UVW_COORDS                    15
#define IDS_REFLECT_VECTOR                16
#define IDS_REFRACT_VECTOR                17
#define IDS_OBJECT_BOUNDING_BOX           18
/* The three wrap names do follow the values, 0 to 2 giving 19 to 21, but the descriptor still
   names each one in its list. */
#define IDS_WRAP_NONE                     19
#define IDS_WRAP_CLAMP                    20
#define IDS_WRAP_REPEAT                   21
/* Frame names for coordSys values 0 to 2, again in value order. */
#define IDS_COORD_CAMERA                  22
#define IDS_COORD_WORLD                   23
#define IDS_COORD_OBJECT                  24
#define IDS_USE_FULL_CAMERA_NORMAL_RANGE  25
/* The eighth information type, value 7, numbered apart from the run of the other seven. */
#define IDS_VERTEX_DATA                   26
/* Labels a channel number that users count from 1. */
#define IDS_DATA_CHANNEL                  27
/* Stands as the description of all three published properties. */
#define IDS_NO_DESCRIPTION                28

/* The module's description, also the version block's file description. */
#define VELQUIN_DESCRIPTION "Shade the surface according to various surface properties."

/* VELQUIN_STRING_TABLE(X) calls X(id, "text") once per string, in id order. */
#define VELQUIN_STRING_TABLE(X)                                           \
  X(IDS_LIBDESCRIPTION,               VELQUIN_DESCRIPTION)                \
  X(IDS_CLASS_NAME,                   "Velquin")                          \
  X(IDS_PARAMS,                       "Velquin")                          \
  X(IDS_BRAND_NAME,                   "Velquin Tools")                    \
  X(IDS_BRAND_SHORT_NAME,             "Velquin")                          \
  X(IDS_VERSION_DATE,                 "2022.03.31")                       \
  X(IDS_PARAMETERS,                   "Parameters")                       \
  X(IDS_INFO_TYPE,                    "Info Type")                        \
  X(IDS_COORD_SYS,                    "CoordSys")                         \
  X(IDS_UVW_CHANNEL,                  "UVW Channel")                      \
  X(IDS_WRAP_MODE,                    "Wrap Mode")                        \
  X(IDS_NORMAL,                       "Normal")                           \
  X(IDS_FACE_INDEX,                   "Face Index")                       \
  X(IDS_BARY_COORDS,                  "Barycentric Coordinates")          \
  X(IDS_UVW_COORDS,                   "UVW Coordinates")                  \
  X(IDS_REFLECT_VECTOR,               "Reflect Vector")                   \
  X(IDS_REFRACT_VECTOR,               "Refract Vector")                   \
  X(IDS_OBJECT_BOUNDING_BOX,          "Object Bounding Box")              \
  X(IDS_WRAP_NONE,                    "None")                             \
  X(IDS_WRAP_CLAMP,                   "Clamp")                            \
  X(IDS_WRAP_REPEAT,                  "Repeat")                           \
  X(IDS_COORD_CAMERA,                 "Camera")                           \
  X(IDS_COORD_WORLD,                  "World")                            \
  X(IDS_COORD_OBJECT,                 "Object")                           \
  X(IDS_USE_FULL_CAMERA_NORMAL_RANGE, "Use Full Camera Normal Range")     \
  X(IDS_VERTEX_DATA,                  "Vertex Data")                      \
  X(IDS_DATA_CHANNEL,                 "Data Channel")                     \
  X(IDS_NO_DESCRIPTION,               "No description available")

#endif
