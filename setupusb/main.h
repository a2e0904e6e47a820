// setupusb: the USB transport that the machine-setup utility loads. It finds the machine by its vendor id, opens
// interface 2 with its bulk pipes, sends the vendor requests that open and close the setup exchange, and moves the
// utility's bytes over the bulk pipes. Every function blocks its caller until its request or transfer has ended;
// all calls come from one thread, one machine at a time.
//
//   if (getIntf() && openDevice() == kIOReturnSuccess) {
//       sendData(cmd, len);
//       receiveData(reply, &count, 5);     // reply holds 256 bytes
//       closeConnection();
//   }
#pragma once

#include <platform/IOUSBLib.h>

#define SETUPUSB_EXPORT __attribute__((visibility("default")))

extern "C" {

// ---- State: one set per process; each starts at 0 or null, and is cleared again by closeConnection ----------------
SETUPUSB_EXPORT extern IOUSBDeviceInterface182* dev;     // the machine, open and configured
SETUPUSB_EXPORT extern IOUSBInterfaceInterface183* intf; // its interface 2, open
SETUPUSB_EXPORT extern UInt8 inPipeRef;                  // first bulk IN pipe of intf (0: none)
SETUPUSB_EXPORT extern UInt8 outPipeRef;                 // first bulk OUT pipe of intf (0: none)
SETUPUSB_EXPORT extern UInt16 inPipeSize;                // their maximum packet sizes
SETUPUSB_EXPORT extern UInt16 outPipeSize;
SETUPUSB_EXPORT extern CFRunLoopSourceRef cfSource;      // intf's event source, in the caller's run loop
SETUPUSB_EXPORT extern UInt32 receiveDataNum;            // byte count of the last completed read
SETUPUSB_EXPORT extern UInt32 ct;                        // length getNextFuncTree reads with
SETUPUSB_EXPORT extern IOReturn commInfo;                // status left by the last completion
SETUPUSB_EXPORT extern UInt32 baseTime;                  // clock (whole seconds) at the start of the current read
SETUPUSB_EXPORT extern UInt32 timeOut;                   // time limit of the current receiveData, seconds

// ---- Search: 1 on success, 0 on any failure --------------------------------------------------------------------------
// Finds the machine and prepares interface 2 for transfers. Whatever an earlier search held is let go first.
SETUPUSB_EXPORT int getIntf(void);
// Tries one USB device of the registry: 1 when it is the maker's and its interface 2 was taken (dev, intf set).
SETUPUSB_EXPORT int dealWithDevice(io_service_t usbDeviceRef);
// Tries one interface of the open device: 1 when it is number 2 with a bulk pipe each way (intf set).
SETUPUSB_EXPORT int dealWithInterface(io_service_t usbInterfaceRef);

// ---- Setup exchange: the platform's I/O status (0 success); kIOReturnNotOpen without a machine ---------------------
SETUPUSB_EXPORT IOReturn openDevice(void);
SETUPUSB_EXPORT IOReturn closeDevice(void);
// Sends the close request; when the machine accepts it, lets go of interface and device. When it refuses, its status
// is returned and everything stays open.
SETUPUSB_EXPORT IOReturn closeConnection(void);

// ---- Transfers ------------------------------------------------------------------------------------------------------
// Each needs the connection getIntf prepared (interface, bulk pipes, event source); without it each returns
// kIOReturnNotOpen at once and starts nothing, also after dealWithDevice alone.
// Writes commandLen bytes to the OUT pipe.
SETUPUSB_EXPORT IOReturn sendData(char* commandStr, UInt32 commandLen);
// Reads one reply of at most 256 bytes into receiveBuff (which holds 256), repeating empty reads until `timeout`
// seconds have passed (then kIOReturnNotResponding). On success *uiBytesReturned is the count; on failure it is
// left as it was.
SETUPUSB_EXPORT IOReturn receiveData(UInt8* receiveBuff, UInt32* uiBytesReturned, unsigned long timeout);
// As receiveData, reading `length` bytes at a time (receiveBuff holds `length`), with a limit of 20 seconds.
SETUPUSB_EXPORT IOReturn getNextFuncTree(UInt32 length, UInt8* receiveBuff, UInt32* uiBytesReturned);

// Completions of the transfers (refcon: the read's buffer; arg0: the byte count).
SETUPUSB_EXPORT void sendCallBack(void* refCon, IOReturn result, void* arg0);
SETUPUSB_EXPORT void receiveCallBack(void* refCon, IOReturn result, void* arg0);
SETUPUSB_EXPORT void funcTreeCallBack(void* refCon, IOReturn result, void* arg0);

}  // extern "C"
