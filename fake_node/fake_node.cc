/*
 * Builds one fixed in-memory node and looks records up in it. Two helpers fill in what pods share
 * and what containers share; the demo node is then put together from image ids, pods and
 * containers in that order, since a container copies its pod's id, names and creation time.
 * Creation times are offsets from one constant, so each run gives the same data. The node is built
 * on first use and then shared read-only, and lookups return pointers into its vectors instead of
 * copies.
 */
#include "fake_node/fake_node.h"

#include <algorithm>

namespace cri_support::fake_node {
namespace {

// 2024-04-25 08:00:00 UTC: "now" on the demo node, so its output never changes.
constexpr int64_t kNow = 1714032000;

// The demo's present gives 1714032000000000000, well inside int64_t, which overflows only past
// about 9.2 billion seconds.
constexpr int64_t Nanos(int64_t seconds) { return seconds * 1000000000; }

// Takes created_at in nanoseconds. The pod comes out ready and off the host network, as the
// record's defaults say; the caller changes that afterwards.
PodRecord Pod(std::string id, std::string name, std::string pod_namespace, std::string uid,
              int64_t created_at, std::string ip, StringMap pod_labels) {
  PodRecord pod;
  pod.id = std::move(id);
  pod.name = std::move(name);
  pod.pod_namespace = std::move(pod_namespace);
  pod.uid = std::move(uid);
  pod.created_at = created_at;
  pod.ip = std::move(ip);
  pod.runtime_handler = "runc";
  // What the node agent puts on every sandbox, besides the pod's own labels.
  pod.labels = std::move(pod_labels);
  // Set after the pod's own labels, so these win on an equal key. They read the record's fields
  // because the parameters have already been moved from.
  pod.labels["io.kubernetes.pod.name"] = pod.name;
  pod.labels["io.kubernetes.pod.namespace"] = pod.pod_namespace;
  pod.labels["io.kubernetes.pod.uid"] = pod.uid;
  pod.annotations["kubernetes.io/config.source"] = "api";
  pod.annotations["kubernetes.io/config.seen"] = "2024-04-25T07:59:58.000000000Z";
  return pod;
}

// Copies the sandbox id and pod names, so the pod must have them set before this call. The result
// is running, with finish time and exit code zero; the caller adjusts an exited container.
ContainerRecord Container(const PodRecord& pod, std::string id, std::string name, std::string image,
                          std::string image_ref, int64_t created_at, int pid) {
  ContainerRecord c;
  c.id = std::move(id);
  c.pod_sandbox_id = pod.id;
  c.name = std::move(name);
  c.image = std::move(image);
  c.image_ref = std::move(image_ref);
  // The argument is already in nanoseconds; this adds a sub-second part. A container made with
  // Nanos(3) past its pod is created 3.184215302 s and started 3.434215302 s after it.
  c.created_at = created_at + 184215302;  // runtimes report nanoseconds
  c.started_at = c.created_at + 250000000;
  c.pid = pid;
  c.labels = {{"io.kubernetes.container.name", c.name},
              {"io.kubernetes.pod.name", pod.name},
              {"io.kubernetes.pod.namespace", pod.pod_namespace},
              {"io.kubernetes.pod.uid", pod.uid}};
  c.annotations = {{"io.kubernetes.container.restartCount", "0"},
                   {"io.kubernetes.container.terminationMessagePath", "/dev/termination-log"},
                   {"io.kubernetes.container.terminationMessagePolicy", "File"}};
  // The name 0.log agrees with the attempt of 0 and the restart count annotation.
  c.log_path = "/var/log/pods/" + pod.pod_namespace + "_" + pod.name + "_" + pod.uid + "/" +
               c.name + "/0.log";
  return c;
}

FakeNode MakeDemoNode() {
  FakeNode node;
  node.runtime_name = "cri-fake-runtime";
  node.runtime_version = "0.1.0";
  node.native_namespace = "k8s.io";

  // Each of these ids serves both as an id in the image list and as a container's image_ref. The
  // two must be the same string for FindImage to resolve an image_ref.
  const std::string coredns_image =
      "sha256:687350a14b2aff444a581587c88f62896bd73366b558d0ea56111160555a3355";
  const std::string nginx_image =
      "sha256:fed7e452f8e58ec579d2bd62e946a345e892bf0e634b7bd381a7331bcdd82190";
  const std::string shipper_image =
      "sha256:0f3169d376088f66b4bcf2ec95bad6a1b60521585b2109e142c9228216ffd9a0";
  const std::string exporter_image =
      "sha256:54bb1e315bcaa45faeb1e74aa88ff22d813a1f4595fdcdb1a98a653399e1e86b";
  const std::string shipper_digest =
      "registry.example.com/observability/log-shipper@sha256:"
      "f9ca5126e13d65dc252fff9b9c71429db1015cb630e80057ad805fb1d8dea4b9";

  node.images = {
      {coredns_image,
       {"registry.k8s.io/coredns/coredns:v1.10.1"},
       {"registry.k8s.io/coredns/coredns@sha256:"
        "1796b9b7402d8f645aee2610b655d8bd0ff33ac84a65e9b3a796ec605b88a754"},
       16190758},
      {nginx_image,
       {"docker.io/library/nginx:1.25.3"},
       {"docker.io/library/nginx@sha256:"
        "bde0ba04b964a251c997880114992618b221b3b5e0e6255b0ac3ef53dc8b8c5a"},
       70544635},
      // Pulled by digest: the image has no tag at all.
      {shipper_image, {}, {shipper_digest}, 38211904},
      // Tagged twice; the later tag is the one a host shows.
      {exporter_image,
       {"quay.io/prometheus/node-exporter:latest", "quay.io/prometheus/node-exporter:v1.7.0"},
       {"quay.io/prometheus/node-exporter@sha256:"
        "8921245303255bd7e538b81a5781ad09168b7c0125515abd13079632d7838a34"},
       11716870},
      {"sha256:e57c3fdee5f59fcd1f9d5c0d32f9089317828fe22b66783af39ff89092681a5f",
       {"registry.k8s.io/pause:3.9"},
       {"registry.k8s.io/pause@sha256:"
        "ed9534fc86118c3bf4233f88f37aff783b658a8bcd3cb98894db73019ffc56b9"},
       321520},
  };

  PodRecord coredns =
      Pod("61167a193213a0ce745a68f430ce0bac83e645ea4770a6d6e3e3349b981ccf8d",
          "coredns-5d78c9869d-x7k2p", "kube-system", "8c1f2a6e-3b4d-4e5f-9a0b-1c2d3e4f5a6b",
          Nanos(kNow - 3 * 86400), "10.244.0.12",
          {{"k8s-app", "kube-dns"}, {"pod-template-hash", "5d78c9869d"}});
  PodRecord web =
      Pod("c0b8d5180882c264a8981d6261bc23cc9eaa85e324d5fc07e327a9687843dba8", "web-7c9f8d6b5-tq4lz",
          "default", "2f6d1c0b-8e7a-4d3c-b2a1-0f9e8d7c6b5a", Nanos(kNow - 2 * 3600), "10.244.0.15",
          {{"app", "web"}, {"pod-template-hash", "7c9f8d6b5"}});
  web.annotations["prometheus.io/scrape"] = "true";
  web.annotations["prometheus.io/port"] = "9113";
  PodRecord exporter =
      Pod("60c6fcdb6813314a94dd52ab71ecac54c32889626032c1f93391ede5ffddde62", "node-exporter-h7wqk",
          "monitoring", "5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d", Nanos(kNow - 3 * 86400 + 40),
          "192.168.1.20",
          {{"app.kubernetes.io/name", "node-exporter"}, {"controller-revision-hash", "6b9f7c8d4"}});
  // On the node's own network, hence an address outside the 10.244.0.x range that the other
  // addressed pods use.
  exporter.host_network = true;
  // Just scheduled: the sandbox is up, its containers are not created yet.
  PodRecord report = Pod(
      "b824d757b93dfd3434ff7110c404dfe37e6dbd82154c28875bdfb2810852085e", "report-28571520-x5v2m",
      "batch", "9e8d7c6b-5a4f-4e3d-2c1b-0a9f8e7d6c5b", Nanos(kNow - 2), "10.244.0.21",
      {{"batch.kubernetes.io/job-name", "report-28571520"}, {"job-name", "report-28571520"}});
  // The replica a rollout replaced: stopped, its network gone.
  PodRecord old_web =
      Pod("909b5e3c2e021a50fa41499fb09b568292f6777dfbd9cacb234093fe0afabe77", "web-6f8b7d9c4-m9d3c",
          "default", "7b6a5f4e-3d2c-4b1a-9f0e-8d7c6b5a4f3e", Nanos(kNow - 86400), "",
          {{"app", "web"}, {"pod-template-hash", "6f8b7d9c4"}});
  old_web.ready = false;

  ContainerRecord coredns_c =
      Container(coredns, "e41a70d12f79095ebedbdbb1026e2615d6de4d7dafbcb492aacae9c99e58dd90",
                "coredns", "registry.k8s.io/coredns/coredns:v1.10.1", coredns_image,
                coredns.created_at + Nanos(3), 2113);
  ContainerRecord nginx_c =
      Container(web, "2774b8ce4c802d7917867006c1de93fda2b9ab82c65ad20df796fc07eddb388d", "nginx",
                "docker.io/library/nginx:1.25.3", nginx_image, web.created_at + Nanos(2), 48120);
  ContainerRecord shipper_c =
      Container(web, "1f27fc012d257ababd67019b72f18a9c75940921abd60c714d98f7c498808fc8",
                "log-shipper", shipper_digest, shipper_image, web.created_at + Nanos(3), 48177);
  ContainerRecord exporter_c =
      Container(exporter, "98c485c9d715cd4746838f15e521a9c953e6f99c490d19aaabba0a1306a0cf3f",
                "node-exporter", "quay.io/prometheus/node-exporter:v1.7.0", exporter_image,
                exporter.created_at + Nanos(4), 2391);
  ContainerRecord old_nginx_c = Container(
      old_web, "2c2ca7d0c053960b7c5e9ded8fd21962359227d552098000b6b260987387491f", "nginx",
      "docker.io/library/nginx:1.25.3", nginx_image, old_web.created_at + Nanos(2), 0);
  old_nginx_c.state = ContainerState::kExited;
  // This is 7170 s before the demo's present and 30 s after the web pod was created, so the old
  // and new nginx overlap for about 28 s.
  old_nginx_c.finished_at = Nanos(kNow - 2 * 3600 + 30);
  old_nginx_c.reason = "Completed";

  // The records are copied here, so a change to a local pod or container must come before these
  // lines. List calls answer in this order.
  node.pods = {coredns, web, exporter, report, old_web};
  node.containers = {coredns_c, nginx_c, shipper_c, exporter_c, old_nginx_c};
  return node;
}

}  // namespace

// kUnknown and values outside the enum both reach the last return, so the result is never null.
// The names go unquoted into protobuf text and must therefore match the schema's enum names.
const char* StateName(ContainerState state) {
  switch (state) {
    case ContainerState::kCreated:
      return "CONTAINER_CREATED";
    case ContainerState::kRunning:
      return "CONTAINER_RUNNING";
    case ContainerState::kExited:
      return "CONTAINER_EXITED";
    case ContainerState::kUnknown:
      break;
  }
  return "CONTAINER_UNKNOWN";
}

const FakeNode& DemoNode() {
  // Initialised once, even when several threads make the first call together. The node is never
  // deleted, so pointers into it stay valid until the process ends.
  static const FakeNode* node = new FakeNode(MakeDemoNode());
  return *node;
}

// Returns the first match. The pointer goes into node.pods, so it lasts only while the node lives
// and that vector is unchanged. A shortened id finds nothing.
const PodRecord* FindPod(const FakeNode& node, const std::string& id) {
  auto it = std::find_if(node.pods.begin(), node.pods.end(),
                         [&](const PodRecord& p) { return p.id == id; });
  return it == node.pods.end() ? nullptr : &*it;
}

const ContainerRecord* FindContainer(const FakeNode& node, const std::string& id) {
  auto it = std::find_if(node.containers.begin(), node.containers.end(),
                         [&](const ContainerRecord& c) { return c.id == id; });
  return it == node.containers.end() ? nullptr : &*it;
}

// Compares whole strings and fills in no registry or tag: docker.io/library/nginx:1.25.3 finds the
// nginx image, nginx:1.25.3 does not. The untagged log shipper image is still found by id or
// digest.
const ImageRecord* FindImage(const FakeNode& node, const std::string& name) {
  auto named = [&](const std::vector<std::string>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  auto it = std::find_if(node.images.begin(), node.images.end(), [&](const ImageRecord& i) {
    return i.id == name || named(i.repo_tags) || named(i.repo_digests);
  });
  return it == node.images.end() ? nullptr : &*it;
}

}  // namespace cri_support::fake_node
