// The photo metadata module (photo_metadata_module.cpp), built beforehand,
// carried as bytes inside the executable: the program stays one file.
// VANTOREL_PHOTO_METADATA_MODULE is the built module's path.
#define VANTOREL_STRINGIFY_(x) #x
#define VANTOREL_STRINGIFY(x) VANTOREL_STRINGIFY_(x)

asm(".section .rodata.vantorel_photo_metadata_module, \"a\"\n"
    ".balign 64\n"
    ".globl vantorel_photo_metadata_module_start\n"
    ".type vantorel_photo_metadata_module_start, @object\n"
    "vantorel_photo_metadata_module_start:\n"
    ".incbin " VANTOREL_STRINGIFY(VANTOREL_PHOTO_METADATA_MODULE) "\n"
    ".globl vantorel_photo_metadata_module_end\n"
    ".type vantorel_photo_metadata_module_end, @object\n"
    "vantorel_photo_metadata_module_end:\n"
    ".previous\n");
