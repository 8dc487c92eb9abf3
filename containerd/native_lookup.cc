#include "client/CriClient.h"

bool CriClient::InspectNativeContainer(const std::string&, const std::string&, const std::string&,
                                       ContainerdNativeInfo& native_info, unsigned int& err_code,
                                       std::string& err_msg, unsigned int, unsigned int) {
  native_info = ContainerdNativeInfo();
  err_code = 12;
  err_msg = "containerd native: not implemented";
  return false;
}
