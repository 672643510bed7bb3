/* A UEFI boot loader for the test machine's local disk: it prints a marker on the console (the
   serial port under OVMF) and powers the machine off, which proves the firmware booted the disk.
   Built with MinGW-w64, whose calling convention is the one UEFI uses:
   x86_64-w64-mingw32-gcc -ffreestanding -nostdlib -mno-red-zone -Wl,--subsystem,10 -e efi_main */
typedef unsigned long long u64;
typedef unsigned short char16;

struct text_output {
  void* reset;
  u64 (*output_string)(struct text_output* self, const char16* text);
};
struct runtime_services {
  char header[24];
  void* before_reset[10]; /* time, variable, virtual-memory and monotonic-count services */
  void (*reset_system)(int type, u64 status, u64 size, void* data);
};
struct system_table {
  char header[24];
  void* firmware_vendor;
  unsigned firmware_revision;
  void *console_in_handle, *con_in, *console_out_handle;
  struct text_output* con_out;
  void *standard_error_handle, *std_err;
  struct runtime_services* runtime;
};

u64 efi_main(void* image, struct system_table* st) {
  static const char16 marker[] = u"\r\nOLVENK-LOCAL-DISK-BOOTED\r\n";
  (void)image;
  st->con_out->output_string(st->con_out, marker);
  st->runtime->reset_system(2 /* shutdown */, 0, 0, 0);
  for (;;) {
  }
}
