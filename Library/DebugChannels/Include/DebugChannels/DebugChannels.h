// SPDX-License-Identifier: BSD-2-Clause-Patent
// Debug-output channels: a redirect to the POST port, the hardware debug tool
// behind an I/O breakpoint on port 0x99CC, a directly driven 16550 and the
// kit's serial-port write. The constructor probes them and arms the tool's
// breakpoint when the tool has marked DR2.
// Consumes: the shared buffer list (LocateHeapBuffer, handle 0xA014), DR2,
// DR3, DR7, CR4 and MSR 0xC001100A. Produces: no protocol.
//
// Every channel's behaviour is written once, in an operation that takes the
// build's switches as a DEBUG_CHANNEL_SETTINGS record; the image's constant
// channel records call those operations with DEBUG_CHANNEL_BUILD_SETTINGS.
#ifndef DEBUG_CHANNELS_H_
#define DEBUG_CHANNELS_H_

#include "Kit/Uefi.h"

// Build-time switches and bases. A platform sets its own with compile
// definitions named PLATFORM_ and the switch (-DPLATFORM_DIRECT_UART_ENABLE=1);
// without them they are the values of the shipped image.
#ifndef PLATFORM_PORT_REDIRECT_ENABLE
#define PLATFORM_PORT_REDIRECT_ENABLE 0
#endif
#ifndef PLATFORM_PORT_REDIRECT_PORT
#define PLATFORM_PORT_REDIRECT_PORT 0x80
#endif
#ifndef PLATFORM_DEBUG_TOOL_ENABLE
#define PLATFORM_DEBUG_TOOL_ENABLE 1
#endif
#ifndef PLATFORM_DEBUG_TOOL_FORCE_ON
#define PLATFORM_DEBUG_TOOL_FORCE_ON 0
#endif
#ifndef PLATFORM_DIRECT_UART_ENABLE
#define PLATFORM_DIRECT_UART_ENABLE 0
#endif
#ifndef PLATFORM_DIRECT_UART_BASE
#define PLATFORM_DIRECT_UART_BASE 0x3F8
#endif
constexpr BOOLEAN PORT_REDIRECT_ENABLE = PLATFORM_PORT_REDIRECT_ENABLE;
constexpr UINT16 PORT_REDIRECT_PORT = PLATFORM_PORT_REDIRECT_PORT;
constexpr BOOLEAN DEBUG_TOOL_ENABLE = PLATFORM_DEBUG_TOOL_ENABLE;
constexpr BOOLEAN DEBUG_TOOL_FORCE_ON = PLATFORM_DEBUG_TOOL_FORCE_ON;  // supported without the DR2 test
constexpr BOOLEAN DIRECT_UART_ENABLE = PLATFORM_DIRECT_UART_ENABLE;
constexpr UINT64 DIRECT_UART_BASE = PLATFORM_DIRECT_UART_BASE;  // I/O port up to 0xFFFF, memory address above

// The hardware debug tool: the port of its I/O breakpoint (DR2 holds it while
// the tool wants the breakpoint), the breakpoint's DR7 value (G2, R/W2 = I/O,
// LEN2 = 1 byte, bit 10), and the register whose bit 0 is set when arming.
constexpr UINT16 DEBUG_TOOL_PORT = 0x99CC;
constexpr UINT64 DEBUG_TOOL_DR7 = 0x2000420;
constexpr UINT32 DEBUG_TOOL_MSR = 0xC001100A;
constexpr UINT64 DEBUG_TOOL_MSR_ENABLE = 1;
constexpr UINT64 CR4_DEBUGGING_EXTENSIONS = 0x8;
// EDX of the trapped write; its low 16 bits are the port.
constexpr UINT32 DEBUG_TOOL_TRAP_TAG = 0xC0BF99CC;
static_assert((DEBUG_TOOL_TRAP_TAG & 0xFFFF) == DEBUG_TOOL_PORT, "the trap tag carries the tool's port");
// 16-bit write of the first two text bytes at the start of a buffered print.
constexpr UINT16 DEBUG_TOOL_MARK_PORT = 0xFFED;

// The tool's buffer: the data of shared buffer DEBUG_TOOL_BUFFER_HANDLE,
// little-endian fields at these offsets, Capacity bytes of text from
// DEBUG_TOOL_DATA on.
constexpr UINT32 DEBUG_TOOL_BUFFER_HANDLE = 0xA014;
constexpr UINT32 DEBUG_TOOL_BUFFER_SIGNATURE = 0xDB1099CC;
constexpr UINTN DEBUG_TOOL_SIGNATURE_OFFSET = 0x00;  // u32
constexpr UINTN DEBUG_TOOL_CAPACITY_OFFSET = 0x06;   // u16: bytes of Data
constexpr UINTN DEBUG_TOOL_FILL_OFFSET = 0x08;       // u16: bytes held in Data
constexpr UINTN DEBUG_TOOL_ENABLED_OFFSET = 0x0A;    // u8: 1 allows output
constexpr UINTN DEBUG_TOOL_BUFFERED_OFFSET = 0x12;   // u8: 1 collects text in Data
constexpr UINTN DEBUG_TOOL_FILTER_OFFSET = 0x18;     // u64: what GetFilter returns
constexpr UINTN DEBUG_TOOL_DATA_OFFSET = 0x201;
constexpr UINT8 DEBUG_TOOL_ON = 1;

// The port redirect brackets every text with these two 32-bit values.
constexpr UINT32 PORT_REDIRECT_START = 0x5F535452;
constexpr UINT32 PORT_REDIRECT_END = 0x5F454E44;

// The direct UART: LSR is register 5, at stride 1 on an I/O UART and 4 on a
// memory-mapped one; THR is register 0 on both.
constexpr UINT64 DIRECT_UART_IO_LIMIT = 0xFFFF;
constexpr UINT64 DIRECT_UART_IO_LSR = 0x05;
constexpr UINT64 DIRECT_UART_MMIO_LSR = 0x14;
constexpr UINT8 DIRECT_UART_LSR_THRE = 0x20;
constexpr UINT32 DIRECT_UART_POLLS = 2000;

// The switches a channel obeys.
typedef struct {
  BOOLEAN PortRedirectEnable;
  UINT16 PortRedirectPort;
  BOOLEAN DebugToolEnable;
  BOOLEAN DebugToolForceOn;
  BOOLEAN DirectUartEnable;
  UINT64 DirectUartBase;
} DEBUG_CHANNEL_SETTINGS;

constexpr DEBUG_CHANNEL_SETTINGS DEBUG_CHANNEL_BUILD_SETTINGS = {
    PORT_REDIRECT_ENABLE, PORT_REDIRECT_PORT, DEBUG_TOOL_ENABLE,
    DEBUG_TOOL_FORCE_ON,  DIRECT_UART_ENABLE, DIRECT_UART_BASE,
};

// One channel: four operations in this slot order.
typedef BOOLEAN(EFIAPI *DEBUG_CHANNEL_IS_SUPPORTED)();
typedef VOID(EFIAPI *DEBUG_CHANNEL_INITIALIZE)();
typedef BOOLEAN(EFIAPI *DEBUG_CHANNEL_GET_FILTER)(UINT64 *Filter);
typedef VOID(EFIAPI *DEBUG_CHANNEL_PRINT)(const UINT8 *Text, UINTN Length);

typedef struct {
  DEBUG_CHANNEL_IS_SUPPORTED IsSupported;
  DEBUG_CHANNEL_INITIALIZE Initialize;
  DEBUG_CHANNEL_GET_FILTER GetFilter;
  DEBUG_CHANNEL_PRINT Print;
} DEBUG_CHANNEL;
static_assert(sizeof(DEBUG_CHANNEL) == 32, "four operation pointers");
static_assert(offsetof(DEBUG_CHANNEL, Initialize) == 8 && offsetof(DEBUG_CHANNEL, GetFilter) == 16 &&
                  offsetof(DEBUG_CHANNEL, Print) == 24,
              "operation slots in their fixed order");

extern const DEBUG_CHANNEL mPortRedirectChannel;
extern const DEBUG_CHANNEL mDebugToolChannel;
extern const DEBUG_CHANNEL mDirectUartChannel;
extern const DEBUG_CHANNEL mSerialLibChannel;
// The four records in the order the constructor walks them, then NULL.
extern const DEBUG_CHANNEL *const mDebugChannelList[];

// Library constructor: probes every channel and initialises the supported
// ones. Always EFI_SUCCESS.
EFI_STATUS DebugChannelConstructor();

// The constructor's walk over any NULL-ended list of at most 255 channels:
// each IsSupported is asked once; when one said TRUE, every channel is asked
// again and the supported ones are initialised. Always EFI_SUCCESS.
EFI_STATUS InitializeDebugChannels(const DEBUG_CHANNEL *const *List);
// Asks every channel of List, also after one has said TRUE.
BOOLEAN AnyDebugChannelSupported(const DEBUG_CHANNEL *const *List);

// The operations of channels that have nothing to set up or no filter.
VOID EFIAPI DebugChannelInitializeNothing();
BOOLEAN EFIAPI DebugChannelNoFilter(UINT64 *Filter);

// Port redirect: the start marker, each byte, the end marker, all to
// PortRedirectPort (32, 8 and 32 bits).
BOOLEAN EFIAPI PortRedirectIsSupported();
VOID EFIAPI PortRedirectPrint(const UINT8 *Text, UINTN Length);
VOID PortRedirectPrintWith(const DEBUG_CHANNEL_SETTINGS *Settings, const UINT8 *Text, UINTN Length);

// Hardware debug tool.
BOOLEAN EFIAPI DebugToolIsSupported();
BOOLEAN DebugToolIsSupportedWith(const DEBUG_CHANNEL_SETTINGS *Settings);
// MSR bit 0, all DR7 bits of DEBUG_TOOL_DR7 and CR4.DE, tested in that order.
BOOLEAN DebugToolIsArmed();
// Arms the breakpoint when the tool is supported and it is not armed yet.
VOID EFIAPI DebugToolInitialize();
VOID DebugToolInitializeWith(const DEBUG_CHANNEL_SETTINGS *Settings);
// TRUE with the tool's buffer when DR3 is not 0 and the shared list holds a
// buffer with the tool's handle and signature that is large enough for its
// own Capacity (which must not be 0). Capacity, when not NULL, receives the
// Capacity so checked: the tool may rewrite the field at any hand-over.
BOOLEAN FindDebugToolBuffer(UINT8 **Buffer, UINT16 *Capacity = NULL);
// Stores the buffer's Filter when there is a buffer; TRUE in every case.
BOOLEAN EFIAPI DebugToolGetFilter(UINT64 *Filter);
VOID EFIAPI DebugToolPrint(const UINT8 *Text, UINTN Length);
VOID DebugToolPrintWith(const DEBUG_CHANNEL_SETTINGS *Settings, const UINT8 *Text, UINTN Length);
// Collects the text in a buffer FindDebugToolBuffer has accepted, handing the
// data area over whenever it is full and another byte arrives. Capacity is
// the one FindDebugToolBuffer checked: every store stays below it, whatever
// the tool writes into the buffer meanwhile.
VOID DebugToolBufferedPrint(const UINT8 *Text, UINTN Length, UINT8 *Buffer, UINT16 Capacity);
// The trapped OUT to the tool's port: EDX = tag, EAX = low 32 bits of the
// text's address, EBX = low 32 bits of the length.
VOID DebugToolTrapWrite(const VOID *Text, UINTN Length);

// Direct UART at DirectUartBase.
BOOLEAN EFIAPI DirectUartIsSupported();
// Sends one byte once LSR shows THRE, polling at most DIRECT_UART_POLLS
// times; FALSE (byte dropped) when it never did.
BOOLEAN DirectUartPutChar(UINT8 Byte);
BOOLEAN DirectUartPutCharWith(const DEBUG_CHANNEL_SETTINGS *Settings, UINT8 Byte);
// Every line feed goes out as CR LF.
VOID EFIAPI DirectUartPrint(const UINT8 *Text, UINTN Length);
VOID DirectUartPrintWith(const DEBUG_CHANNEL_SETTINGS *Settings, const UINT8 *Text, UINTN Length);

// The kit's serial-port write.
BOOLEAN EFIAPI SerialLibIsSupported();
VOID EFIAPI SerialLibPrint(const UINT8 *Text, UINTN Length);

#endif
