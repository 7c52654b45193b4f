// Product variables and feature predicates over the product-type records:
// templates expanded over 106 named product keys, and whether a feature of
// the product is available. Every predicate is 0 when its gate is 0; the
// Product* forms read the record given, the Current* forms
// CurrentProductInfo (0 without one).
#pragma once

#include "platform/uu_buffer.h"
#include "runtime/install_dirs.h"
#include "runtime/product_types.h"

#include <cstdint>

constexpr uint32_t kProductVariableCount = 106;

// A new buffer with the expansion of templ (caller frees), or NULL when no
// record can be found. The record: the one loaded from packageIdDirectory
// when that is not empty, else record, else CurrentProductInfo, else the
// installed one.
uu_buffer* ProductVariables(const char* templ, ProductTypeInfo* record, const char* packageIdDirectory,
                            InstallDirs* dirs);

using ProductPredicate = uint32_t (*)(uint32_t gate, const ProductTypeInfo* record);

uint32_t ProductOnAccessAvailable(uint32_t gate, const ProductTypeInfo* record);
uint32_t ProductScannerEnabled(uint32_t gate, const ProductTypeInfo* record);
uint32_t ProductScanAvailable(uint32_t gate, const ProductTypeInfo* record);
uint32_t ProductDiskDetection(uint32_t gate, const ProductTypeInfo* record);
uint32_t ProductNetworkProtection(uint32_t gate, const ProductTypeInfo* record);
uint32_t ProductPersonalFirewall(uint32_t gate, const ProductTypeInfo* record);
uint32_t ProductNetworkMonitor(uint32_t gate, const ProductTypeInfo* record);
uint32_t ProductProtocolScan(uint32_t gate, const ProductTypeInfo* record);
uint32_t ProductWebProtection(uint32_t gate, const ProductTypeInfo* record);
uint32_t ProductEmailProtection(uint32_t gate, const ProductTypeInfo* record);
uint32_t ProductAntispam(uint32_t gate, const ProductTypeInfo* record);
uint32_t ProductParentalControl(uint32_t gate, const ProductTypeInfo* record);
uint32_t ProductParentalType2(uint32_t gate, const ProductTypeInfo* record);
uint32_t ProductParentalType1(uint32_t gate, const ProductTypeInfo* record);
uint32_t ProductDeviceControl1(uint32_t gate, const ProductTypeInfo* record);
uint32_t ProductDeviceControl2(uint32_t gate, const ProductTypeInfo* record);
uint32_t ProductSvaAvailable(uint32_t gate, const ProductTypeInfo* record);
uint32_t ProductSharedCache(uint32_t gate, const ProductTypeInfo* record);
uint32_t ProductApplianceUpgrade(uint32_t gate, const ProductTypeInfo* record);
uint32_t ProductFeature2(uint32_t gate, const ProductTypeInfo* record);
uint32_t ProductFeature3(uint32_t gate, const ProductTypeInfo* record);
uint32_t ProductFeature4(uint32_t gate, const ProductTypeInfo* record);
uint32_t ProductFeature1(uint32_t gate, const ProductTypeInfo* record);
uint32_t ProductCloudAvailable(uint32_t gate, const ProductTypeInfo* record);
uint32_t GateOnly(uint32_t gate);

uint32_t CurrentOnAccessAvailable(uint32_t gate);
uint32_t CurrentScannerEnabled(uint32_t gate);
uint32_t CurrentScanAvailable(uint32_t gate);
uint32_t CurrentDiskDetection(uint32_t gate);
uint32_t CurrentNetworkProtection(uint32_t gate);
uint32_t CurrentPersonalFirewall(uint32_t gate);
uint32_t CurrentNetworkMonitor(uint32_t gate);
uint32_t CurrentProtocolScan(uint32_t gate);
uint32_t CurrentWebProtection(uint32_t gate);
uint32_t CurrentEmailProtection(uint32_t gate);
uint32_t CurrentAntispam(uint32_t gate);
uint32_t CurrentParentalControl(uint32_t gate);
uint32_t CurrentParentalType2(uint32_t gate);
uint32_t CurrentParentalType1(uint32_t gate);
uint32_t CurrentDeviceControl1(uint32_t gate);
uint32_t CurrentDeviceControl2(uint32_t gate);
uint32_t CurrentSvaAvailable(uint32_t gate);
uint32_t CurrentSharedCache(uint32_t gate);
uint32_t CurrentApplianceUpgrade(uint32_t gate);
uint32_t CurrentFeature2(uint32_t gate);
uint32_t CurrentFeature3(uint32_t gate);
uint32_t CurrentFeature4(uint32_t gate);
