// The resources that carry the extractor images in the Windows programs, type "BINARY": the
// format-1 stub (ostrel.exe) in quorvane.exe and quorvane-cli.exe, the format-2 stub
// (ostrelz.exe) in quorvane-cli.exe only.
//
//   IDR_BINARY_EXTRACTOR BINARY "ostrel.exe"                 // in a resource script
//   qrv::LoadBinaryResource(IDR_BINARY_EXTRACTOR);           // in the program
//
// Plain #define only: windres runs this through the C preprocessor too.
#ifndef QRV_PACK_EXTRACTOR_RESOURCE_H
#define QRV_PACK_EXTRACTOR_RESOURCE_H

#define IDR_BINARY_EXTRACTOR      101
#define IDR_BINARY_EXTRACTOR2     103

#endif
