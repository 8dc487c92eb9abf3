#include "client/CriClient.h"

CriClient::CriClient() : api_version(0), native_max_recv(0) { gpr_mu_init(&native_mutex); }

CriClient::~CriClient() {
  v1alpha2_runtime_stub.reset();
  v1alpha2_image_stub.reset();
  v1_runtime_stub.reset();
  v1_image_stub.reset();
  native_stub.reset();
  gpr_mu_destroy(&native_mutex);
}

bool CriClient::IsWork() {
  return (api_version == 1 && v1alpha2_runtime_stub && v1alpha2_image_stub) ||
         (api_version == 2 && v1_runtime_stub && v1_image_stub);
}

int CriClient::GetCriVersion() { return api_version; }

bool CriClient::SetEndPoint(const std::string&, unsigned int&, std::string&, unsigned int) {
  return false;
}
bool CriClient::InspectContainer(const std::string&, StringMap&, unsigned int) { return false; }
bool CriClient::InspectSandbox(const std::string&, StringMap&, unsigned int) { return false; }
bool CriClient::InspectLable(std::string&, StringMap&, StringMap&, unsigned int) { return false; }
bool CriClient::InspectPodImage(const std::string&, StringSet&, StringMap&, unsigned int) {
  return false;
}
bool CriClient::GetPodMap(StringMap&, unsigned int) { return false; }
bool CriClient::InspectPodStatus(const std::string&, StringMap&, StringMap&, StringMap&,
                                 unsigned int) {
  return false;
}
