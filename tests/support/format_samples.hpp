#pragma once

// One sample text per row of the credential rule table, the secret it must
// yield marked in it, and fresh secrets of each row's shape drawn from a
// seed, for the table tests and for tests that plant every format in a home.
// The values are made up, of the right shape; prefixes are split in the source
// so no scanner takes this file for a leak.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "secrets/rules.hpp"
#include "secrets/scanner.hpp"

namespace ostrivel::testing {

// Where a sample's secret stands in its text.
inline constexpr std::string_view kSampleMark = "{S}";

struct FormatFound {
  std::string_view rule;
  std::string_view bytes;
};

struct FormatSample {
  // The row the sample is for; the secret is what it must find.
  std::string_view rule;
  std::string_view text;
  std::string_view secret;
  // What other rows find in the same text.
  std::vector<FormatFound> also = {};
};

// clang-format off
inline const FormatSample kFormatSamples[] = {
    // Loose bodies after a prefix of its own.
    {"github-token", "token {S} here", "gh" "o_a5Kp4Zd7Ns6Bg9Qv8Ej1Ty3Hm2Wa5K"},
    {"slack-token", "slack {S} / next", "xo" "xd-2rkGsLmDX0LsVb0Umc2A%2Fysk10J4h"},
    {"op-service-account", "op: \"{S}\"", "op" "s_ykwJi5y51UEih6XNph2rpDmc8GOhki4JNXrN10wi"},
    {"gcp-service-account-key",
     "{\n"
     "  \"type\": \"service_account\",\n"
     "  \"project_id\": \"orbit-prod-4412\",\n"
     "  \"private_key\": \"{S}\\n\",\n"
     "  \"client_email\": \"ci@orbit-prod-4412.iam.gserviceaccount.com\"\n"
     "}\n",
     "--" "---BEGIN PRIVATE" " KEY-----\\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBA"
     "QCZZa0kR3cQ/fNs\\nrKTEwXYJVtEejIXCDdGYh6eV+6viN0AfIWE6NMuyUc7Q3hLOQVRIoiBnwe2"
     "U48ZJ\\nNNhNmWDBZ8uThqzH1UXnxDMz7PBwOoPkmvQYhUDrk7FWOC637pjUVM+AW980gBoe\\n3mm"
     "zUtDO+6wFSVkJ3jdpYf39vg9WGqHuVdiuU0eHDQBk5UE1XEVwILsV/NDAst46\\n+GxglPTtYK8CK"
     "Sbfq/wujXklk4hi0qj/d6umT0W5KarlE5f9k9JwCevKTQ7qS2LO\\nj90xfGGMNm0EHuwwcvmmLpi"
     "XHfeXmtMuwyNWwqB+D7GbF0Gt6uXfyd5iRXiA0Ygk\\n-----END PRIVATE" " KEY-----"},
    {"pem-private-key",
     "# deploy key for the build host\n"
     "{S}\n",
     "--" "---BEGIN OPENSSH PRIVATE" " KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ"
     "AAAAAAAAABAAAAMwAAAAtzc2gtZW\naPl8KT+SFivudYVy7l22pps4ikIH3OPS78gyMdfwAzaoINL"
     "zxpDE9AabSwag948tMk/aAh\n/0siulwoGT4VQrRbNksZybnbEUirwdZUw9RH/8Sa2qz1g8xDCSVg"
     "6fxR9jaFI7Eh0oFRmQ\nVqBMjDD0Eh9wyOV0U6Yrvxs6QRLeq2uw5jmmNCGCg+n5jXeHt01z5sN6H"
     "qsA46+UiOgw8l\nEoVJm7DDr3olERdJ1hjV47Z5aWosjy4n+TTS9OjbuA4SHh8iqHVCh8m7c00T3q"
     "2l7UidaJ\n-----END OPENSSH PRIVATE" " KEY-----"},
    {"pem-private-key",
     "tls:\n"
     "  key: |\n"
     "    {S}\n"
     "  cert: ./server.crt\n",
     "--" "---BEGIN EC PRIVATE" " KEY-----\n    MHcCAQEEIIwZc4yCSTWbQXA+YBcifIjBlmOsUkVCr2r"
     "ggCj/9sNBaIzIUEwVXPlt\n    zTBaRpkSjm0/GRn0xpAHAYIvLHEDUnWOXmOg5fLUpgVzYamHN6"
     "Q6msgD82JJhoKs\n    /mLZZ03n0WvFUHI71p5ypERJD9H06gOnltMP==\n    -----END EC PR"
     "IVATE KEY-----"},
    {"pem-private-key",
     "{S}",
     "--" "---BEGIN ENCRYPTED PRIVATE" " KEY-----\r\nMIIFHDBOBgkqhkiG9w0BBQ0wQTApBgkqhkiG9w0"
     "BBQwwHAQIGfbsG+VLL7GlZgY1\r\nsFtBHAIatMu5ueT/8u9+vmbwbxoZwsH8oj67oHAxu0Ve11ur3"
     "1I/ma6heEze/U0T\r\n-----END ENCRYPTED PRIVATE" " KEY-----"},
    {"pgp-private-key-block",
     "Backup of the signing key:\n"
     "\n"
     "{S}\n",
     "--" "---BEGIN PGP PRIVATE" " KEY BLOCK-----\n\nlQOYBGYwXtMsaey9rJ5RAyFc56UdNdNW8h8gZUW"
     "sOp1FlxxMF8syxhzF2+FkOIcF\nBOG3tBMXhjabvfMaTG9kjiX+XU2W3mjYDv7Xqyk+W5lojvxYHT"
     "caBv8PNvEHZHWx\nQePQPUYadVB6NeW+Xbxv0oyWYTOONd94hUw1FN0/p2qfXYbs4hJGqjUt65Sxk"
     "HTr\nbTUu8wGMpXfTxJAyfb97ZArPENX7SfWrABWp0Yh9arkSZHYptfYAYUl9NhDdx2MR\n=8Cv9\n-"
     "----END PGP PRIVATE" " KEY BLOCK-----"},
    {"putty-private-key",
     "{S}\n",
     "Pu" "TTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: deploy@build\nPubl"
     "ic-Lines: 2\nAAAAC3NzaC1lZDI1NTE5AAAAIWu86eecDxhBHWucXilPD+tgtULXCFrnaR5ceLut"
     "\nUV92BShZ61GxXbhIJuul\nPrivate-Lines: 1\nAAAAImvJ26OaTtY4uMO5GxUR/PFbDpAmSCEmx"
     "88HiKWr\nPrivate-MAC: 281cc831679021d891643c747e8b0172f37242dfb066b7013559a3e"
     "7ad5cebf7"},
    {"openvpn-static-key",
     "<tls-auth>\n"
     "{S}\n"
     "</tls-auth>\n"
     "key-direction 1\n",
     "--" "---BEGIN OpenVPN Static key V1-----\n0d278bc780f69151f40cb9b7275a7ba7\n3238a40"
     "b0d51059055b2ff9b0c803093\n9429b62cca48f88a68aa0e9363fa857d\nf021cec709e564a5e"
     "cf9a743f92abba3\n-----END OpenVPN Static key V1-----"},
    {"age-secret-key",
     "# created: 2024-05-01T10:00:00Z\n"
     "{S}\n",
     "AG" "E-SECRET-KEY-1R70RLQR7GMVU8VLSCKQPAACC5A8D5DJ4DRFSWJ3QPZNFHKSH043MQ57PQL"},
    {"wireguard-private-key",
     "[Interface]\n"
     "Address = 10.8.0.2/24\n"
     "PrivateKey = {S}\n"
     "DNS = 1.1.1.1\n",
     "mN" "wzmjuT99vlSfk4BYEazGrIh4FD/LR2I8i1augRMsY="},
    {"bip32-extended-private-key",
     "wallet master key: {S}\n",
     "xp" "rv9s21ZrQH143KtHMDGDu8KXcgGAchjZ1wJ2vYCsuDZvRCNM86crHbXEFD56wDmczVfnb57vtnpEpNw67dWu6ssb7JVhrc8Pa4vvrSqefaGFd"},
    {"minisign-secret-key",
     "untrusted comment: minisign encrypted secret key\n{S}\n",
     "RW" "RTY0Iy8zRxBEG/Ft3Pg+H8MSmLC+t1AH9SDBeL7Ox8NRehaLUVTDGdw1+iN81ljk6YC+JECSBLNaK2VNxk6+zY2gkLpoYjv9yzgwnKjNSRuGbHCPQiUrHwLmKu6AG5T/zJ3AOEwQEhgWLIFxJW9app8dY+3x"},
    {"aws-access-key-id",
     "[default]\n"
     "aws_access_key_id = {S}\n"
     "region = eu-west-1\n",
     "AK" "IA2TWRP7LE0WKZNQLR"},
    {"aws-secret-access-key",
     "AWS Secret Access Key [None]: {S}\n"
     "Default region name [None]: eu-west-1\n",
     "45" "IlzinSktfwHZaq97/J8dp1vwzcCJX9yc48cUMK"},
    {"aws-secret-access-key",
     "[default]\n"
     "aws_secret_access_key = {S}\n",
     "sg" "yDE31nQuKqxsnO4XO2eOqoFGclEI3rcY22TsdQ"},
    {"aws-secret-after-key-id",
     "Access key ID,Secret access key\n"
     "AKIAUTCQG4BAOBIBQ3P3,{S}\n",
     "se" "qjpYUADogRepWmuOhL0px9w9K1P3bIl/A6ffGe",
     {{"aws-access-key-id", "AK" "IAUTCQG4BAOBIBQ3P3"}}},
    {"aws-secret-after-key-id",
     "creds:\n"
     "  id: ASIAB8386JPC5VEWZK98\n"
     "  key: {S}\n",
     "rw" "9eEjHZcRnfmInE1fjZCkQyr4nHlAGuxExjBLz6",
     {{"aws-access-key-id", "AS" "IAB8386JPC5VEWZK98"}}},
    {"aws-session-token",
     "aws_session_token = {S}\n",
     "IQ" "oJb3JpZ2luX2VjE0Ur0cbsvcMKZW1+5z5T1t3Go1hbIDcZllpHGnqRoME47tx6U2zIEswJ5bvfZG"
     "ZaGUzHcJ1eg5gRtpYZwuloQK4FewimodV8/RcwKvrW4RV/CFab6P+UKcqPGxjtPlPLsGCJm1m0LH"
     "a211jW/Xx1wbQj9PZuSIr91FWieN7cK8KAsDzDU2YW1uDv3TCJbAtIE76eYE67tFnvKp2Y7tvy+u"
     "1GgAKiQPw4GuAxW7QZlG+WZ8+fQWpVOlRWP+7fvJfoim5ke3ikkKpXeMnYHr4XZFLKGeRfjPvNdx"
     "U1t5syYa336=="},
    {"aws-session-token-setting",
     "{\"Credentials\": {\"SessionToken\": \"{S}\", \"Expiration\": \"2024-05-01T12:00:00Z\"}}",
     "FV" "VJ1jyRX/ZTXFn1fqLgluIwtK0cIgFIHw3RljYusk4szy7dfcGkdLi2UDiiflKl97rhO3FRywpjfK"
     "HQqgc6wM1ItWObZX7zpAWkKXH++fkN9429fE2OcuW071dgrZ6ENZrE14iQGvSKH4ETDT3xaBXq0S"
     "Lz2SZeLn8W/ewRWZ5NPqVi4vnhONTeYV8wClFOQQjtWZsJw/BTLeW6fYkFxmuLbLKf="},
    {"alibaba-access-key-id",
     "ALIBABA_CLOUD_ACCESS_KEY_ID={S}",
     "LT" "AIOo0vUfcOSQcsMo12w5Ht"},
    {"gcp-oauth-client-secret",
     "{\"installed\":{\"client_id\":\"4242.apps.googleusercontent.com\",\"client_secret\":\"{S}\"}}",
     "GO" "CSPX-bu6iFye8U4enupSpQS_yK83lb7z0"},
    {"google-api-key",
     "https://maps.googleapis.com/maps/api/geocode/json?address=Lyon&key={S}",
     "AI" "zaDYYo7Ju8rnwiBXvkkit978TYMoST_GGastZ"},
    {"google-oauth-access-token",
     "curl -H \"Authorization: Bearer {S}\" https://www.googleapis.com/drive/v3/files",
     "ya" "29.a0AfB_bytLOwPeWzwm8PN92LA1cme4Wksvt-jGh04KmFNdOTOAnO8iQoL8D55oIa-B-9oAXW5"
     "CNbiMg1eBVxhAvDQv5F4h2hGAUrRrJYK1CFPSjLnaoKk2y2LPTW75k5KYAlpgMxk5so6lulXoJ82"
     "ruHeog-OW"},
    {"google-oauth-refresh-token",
     "  \"refresh_token\": \"{S}\",",
     "1/" "/0gj2wRWcTDSNYO0UUMB76OYgQH7csBwkn8BxbDIoK4XF8ia5zo7q8zX5ZzewgtV5XGZkyKP-kg3"
     "GdPCsnlyu41CUkeT1YeyBNnjr"},
    {"firebase-fcm-server-key",
     "FCM_SERVER_KEY={S}",
     "AA" "AAZj5T0nF:APA91bq0GcmMVudEjHy5yexR26g1ptC7sDbLm8WEQS8M8BRKyaMG1ObOSXVQE9_Yuw"
     "Mf09w6S6rmVxNZ55y2ryailaBLf9FwI7qK2FjKkshbLrvbqTNsSVCjklteOTJfXNHgvuPfi0VK"},
    {"azure-storage-account-key",
     "DefaultEndpointsProtocol=https;AccountName=orbitlogs;AccountKey={S};EndpointSuff"
     "ix=core.windows.net",
     "30" "Jcwc0OJjdBOCI4JM5du5jjCKVqDjyjP/gxXWM514+suXwOmnMHpK8aFjsjG5b7jM6hfm7D0AZcKY"
     "s3ICerDo=="},
    {"azure-shared-access-key",
     "Endpoint=sb://orbit-bus.servicebus.windows.net/;SharedAccessKeyName=RootManageSh"
     "aredAccessKey;SharedAccessKey={S}",
     "Sq" "qUQXGcNpasGDOpvDchZozLITg32j571lTDD4EvtM6="},
    {"azure-sas-signature",
     "https://orbitlogs.blob.core.windows.net/backups/db.bak?sp=r&st=2024-05-01T08:00:"
     "00Z&se=2024-05-02T08:00:00Z&spr=https&sv=2022-11-02&sr=b&sig={S}",
     "Ra" "1H4yr6WCAToHTViXCw%2BvvWdl6MJ6cZg%2Fxe35Pvq05%3D"},
    {"azure-ad-client-secret",
     "AZURE_CLIENT_SECRET={S}",
     "bB" "58Q~NBb.za4PbZl.~G~-LH0wtL6g.edocZgIgl"},
    {"azure-logic-app-url",
     "https://prod-27.westeurope.logic.azure.com:443/workflows/8af0cc496f5c2c04331f84a"
     "ad442b7a1/triggers/manual/paths/invoke?api-version=2016-06-01&sp=%2Ftriggers%2Fm"
     "anual%2Frun&sv=1.0&sig={S}",
     "At" "hSyQt5Q1iryBAtoNhQOlO6Mqt6TgLFULCEjNTsG4f"},
    {"github-fine-grained-pat",
     "echo {S} | gh auth login --with-token",
     "gi" "thub_pat_3wDGxjA5GNjQQFLrXTUOtj_dlU8X4xBpv7bYUI7SQv2QAPdSycSk5IZaie1dB6fhKFn"
     "BQbb4pz58NaEF6M"},
    {"github-pat",
     "export GITHUB_TOKEN={S}",
     "gh" "p_Sjid4mYAQslEU5FyadvsFqpoyN2VIX3D6g37"},
    {"github-oauth-token",
     "github.com:\n"
     "    user: alice\n"
     "    oauth_token: {S}\n"
     "    git_protocol: https\n",
     "gh" "o_2W3bGbN9qe38O4c3I1Bmj30HZqwk6EmYw7BT"},
    {"github-user-token",
     "{\"token\": \"{S}\", \"expires_at\": \"2024-05-01T18:00:00Z\"}",
     "gh" "u_xd2Egqm5yKf55MTkhX2rq90eHARzRSZYAi6h"},
    {"github-app-token",
     "git clone https://x-access-token:{S}@github.com/orbit/app.git",
     "gh" "s_5h6Pvsec7QN76GbQnuygYSPaLrywJN1uUE7Z"},
    {"github-refresh-token",
     "GITHUB_APP_REFRESH_TOKEN={S}",
     "gh" "r_u1jwzN5rXe3F3FGzYl7fFKbbdewzh99O6fee6WglmU2dQ6AB8P5yA7bSRvb7BRreKYDqumCJ4i"
     "TP"},
    {"gitlab-pat",
     "curl --header \"PRIVATE-TOKEN: {S}\" https://gitlab.orbit.dev/api/v4/projects",
     "gl" "pat-7ZAolCa-ZNejSGyGj1BW"},
    {"gitlab-pat",
     "GITLAB_TOKEN={S}",
     "gl" "pat-XRj8GoeJ4ENH3CZWn6dOjninpHA.01.myycz1k2q"},
    {"gitlab-oauth-app-secret",
     "GITLAB_OAUTH_SECRET={S}",
     "gl" "oas-2d6d5c468f41f5625389fa0cc124a114c2b523b00abb65c5aa315fc3b6142563"},
    {"gitlab-deploy-token",
     "docker login -u gitlab+deploy-token-12 -p {S} registry.gitlab.com",
     "gl" "dt-Ll3ACzV4Lgx6V65Pq1g9"},
    {"gitlab-runner-token",
     "[[runners]]\n"
     "  name = \"build-1\"\n"
     "  url = \"https://gitlab.com\"\n"
     "  token = \"{S}\"\n",
     "gl" "rt-t1_Ue2ic8AT7ROJfdy841jp"},
    {"gitlab-runner-registration-token",
     "gitlab-runner register --registration-token {S}",
     "GR" "1348941WR95h1wyDAFntFHpwspz"},
    {"gitlab-pipeline-trigger-token",
     "curl -X POST -F token={S} -F ref=main https://gitlab.com/api/v4/projects/42/trig"
     "ger/pipeline",
     "gl" "ptt-b3b6a7e8251d434f5bc5b088448b9829674d17f9"},
    {"gitlab-scim-token",
     "SCIM token: {S}",
     "gl" "soat-gd7kZbctwxy1igr6EL_z"},
    {"gitlab-ci-job-token",
     "CI_JOB_TOKEN={S}",
     "gl" "cbt-64_U6JznIM2Dlj1fTliX_Ga"},
    {"gitlab-incoming-mail-token",
     "incoming_email_token: {S}",
     "gl" "imt-vC3HSqZXgse9a6InfDalWg3fr"},
    {"gitlab-agent-token",
     "kubectl create secret generic agent --from-literal=token={S}",
     "gl" "agent-t7dC-pIgQbIr_McogCelrMCqTMYDL6zjxr1dsYwqupqcdlJVJF"},
    {"gitlab-feed-token",
     "https://gitlab.com/alice.ics?feed_token={S}",
     "gl" "ft-U7NWcJb3-cUihQXK1z68"},
    {"gitlab-feature-flags-token",
     "GITLAB_FF_CLIENT_TOKEN={S}",
     "gl" "ffct-6Mq4_uUggtgOfsHPUHUT"},
    {"bitbucket-app-password",
     "BITBUCKET_APP_PASSWORD={S}",
     "AT" "BBK9155UdMHoEIc6l5ztCjRLKwgzkdCLA8"},
    {"bitbucket-access-token",
     "git clone https://x-token-auth:{S}@bitbucket.org/orbit/app.git",
     "AT" "CTT3xFfGN0NSO-wDgZh2rTCPmubQ3pS0QtPMjV3zW9MxFBcbIFoXe61lraiCSyiA_PFjNNZ-TVjf"
     "iijVkPNGDSlSKUt_uY-ZX-6gC3t7S02_l-9o_SBnAobjG5RKmYddkcyR95SeWEpOt-OCZheTDnFs"
     "YzxYeIPeaIYZh-uuNp5ZGspJ-h0kgSwpshJ-rt=1B0D5EAC"},
    {"atlassian-api-token",
     "JIRA_API_TOKEN={S}",
     "AT" "ATT3xFfGF0Sb72-nUTHPcdn5RzUmmUmcNMBbmx-QDVPyfUwZ3tdNCL37P_Yrb2za7VBClSiYEeNy"
     "glV0xLLG7L1uv8JpbeJF2-sObWhoJYBtHnMmVZ9Yfmi4xJ3HzhUoxmOVGen_7-vH8ZpiG3NM2gdR"
     "6byfzdjTIhasm8nGWQZt-Ts8QMbxOVY6XPMAYoyCZ=5E9322E0"},
    {"npm-token",
     "//registry.npmjs.org/:_authToken={S}",
     "np" "m_x35lHTZ1nerG54A92tQPTE406pH5SrXsaxsM"},
    {"pypi-token",
     "[pypi]\n"
     "username = __token__\n"
     "password = {S}\n",
     "py" "pi-AgEIcHlwaS5vcmcOOHCKAsnaR2w4lBoKD17WeohjQDqexFPKweCli6qMX3KMjVHifGGWGUABh"
     "g3WzHNVAtgE5sH2oT4HkfxvN25joUr4Dj6KUnkRUToL35y0twbWa8xFiuX8s7ZCxiqfD_8Q85tjj"
     "BkotG2fay4ZIAcRw"},
    {"dockerhub-token",
     "echo {S} | docker login -u alice --password-stdin",
     "dc" "kr_pat_MW2-r4NVOgxGA6KXSqNGnzAzBPo"},
    {"rubygems-api-key",
     "---\n"
     ":rubygems_api_key: {S}\n",
     "ru" "bygems_aea7869b857c9b46223af9fb1488f892c567409ed4a448d4"},
    {"nuget-api-key",
     "dotnet nuget push Orbit.1.2.0.nupkg --api-key {S} --source https://api.nuget.org"
     "/v3/index.json",
     "oy" "2ajrvftgd1z8cxax9fasd0u6mvf3wbk7ub302tl9ecar"},
    {"crates-io-token",
     "[registry]\n"
     "token = \"{S}\"\n",
     "ci" "o2wnTVlNZ472uuA9RN4ipcZXUvCtMqfHu"},
    {"artifactory-api-key",
     "curl -H \"X-JFrog-Art-Api: {S}\" https://orbit.jfrog.io/artifactory/api/repositories",
     "AK" "CpGfVIdhdudgwGXMDFEocRZlYbrICapyumBrVawMh72QdLwiNXXjlNCtJKCANh7O0XqjuKQ"},
    {"artifactory-reference-token",
     "ARTIFACTORY_ACCESS_TOKEN={S}",
     "cm" "VmdGtutAlbSW7HzSQ1gPuJvwSpoonhjSgxjZRtEgltNSGKAvzLD8y730Dx1TAS"},
    {"clojars-token",
     "export CLOJARS_PASSWORD={S}",
     "CL" "OJARS_pa2ld5gfamyk26ox5p4u6r1b1qm682uqnvdkuugfuikcr1pwxpkqil5dsx39"},
    {"anthropic-api-key",
     "ANTHROPIC_API_KEY={S}",
     "sk" "-ant-api03-k-SexQfFayDcTTsah85PDF8-79ck5SkME0fU3VFPeR15LuJZyBSjdghtPZCFdlR2G"
     "5C6NLxPPOsj9MPNucy4nzTWNQZKCAA"},
    {"anthropic-admin-key",
     "curl https://api.anthropic.com/v1/organizations/users -H \"x-api-key: {S}\"",
     "sk" "-ant-admin01-h4jRNB2jBXsbelnnpdzaIVsnUooY6qtR6hPeqMs7pCuULbnQJdj6P46l1a8_YeC"
     "F48yvK2fll8lMcL70Fo8Z_rkGbGdS-AA"},
    {"anthropic-oauth-token",
     "CLAUDE_CODE_OAUTH_TOKEN={S}",
     "sk" "-ant-oat01-GzAxWtavKe8nvBZz-1oNkNOBy8dZzFm1WRJhbJFDZFkJJMoRwRKwNWRrLcOAoOTN8"
     "XgOOu6NMkkkKDFhK3374bCmyTPACLO"},
    {"anthropic-key",
     "Cookie: sessionKey={S}",
     "sk" "-ant-sid01-EHuW4DAzp8jKoq7ArsMdG0_tS_l5Rl0cPfUrJWTHSU9hilBFWCeEeqy9o9fWL25f9"
     "IrtmCjwR0C3ElPW4AGcE4"},
    {"openai-project-key",
     "OPENAI_API_KEY=\"{S}\"",
     "sk" "-proj-XZA0abWHDjatIMfYi92iWGi7lnr_AHE5rLlSfB9NIOKxpho3jzqsPEW6_KiCPRL59XrFDq"
     "gnxjT3BlbkFJDZPneijaYBOE7-Q7tGJOw5SHbc1WdNnDZCe0IuRDXfNz20Nr1NeeNjfQokpLd1Zt"
     "nuXvuNxLyW"},
    {"openai-service-account-key",
     "openai.api_key = \"{S}\"",
     "sk" "-svcacct-2pASbDWVxZM1dVMGtlv-pTnawWB2oaRu1sNuBnDFkrxvZ-lDNnOFSu5KCIFdOQ9TCnQ"
     "jS2Y9UXT3BlbkFJfExLG7ii_bgLb2mY1htZrup3_othpombo8mzZNT7i8bwi91bWtsXJkVJL2HQA"
     "wCzmMbR2TtAYA"},
    {"openai-admin-key",
     "Authorization: Bearer {S}",
     "sk" "-admin-RoS8tAJ8H5SbxEs0bem1lUyROkVdFtFMLpYtmncfGi1dYHO9UVofUO9T5TT3BlbkFJZKf"
     "yWwVb52ZzAqxqVkN_tRfziZ8sgQDxfl9EEKaM_xStz2t0PLduHfhoB_"},
    {"openai-legacy-key",
     "api_key: {S}",
     "sk" "-4DBR5r0sswXhHLrm7WZfT3BlbkFJznFf1Sqjyz8vcf5Q9GgN"},
    {"openrouter-api-key",
     "OPENROUTER_API_KEY={S}",
     "sk" "-or-v1-c0a7ba304c80da01aa47657d8e2558fab823d69633e636e2d30791a1e9a78192"},
    {"langfuse-secret-key",
     "LANGFUSE_SECRET_KEY={S}",
     "sk" "-lf-2ca32737-740d-6b72-0c58-82ec963ce235"},
    {"groq-api-key",
     "GROQ_API_KEY={S}",
     "gs" "k_xoY1iRSvkI2Tou99YRxEhGsEFSooJ7Zc3b4kjG6onckuw4Tz9dqJ"},
    {"huggingface-token",
     "huggingface-cli login --token {S}",
     "hf" "_etB4fwv3hJwDtQle48JTi4Lvmo7P6Tj6YO"},
    {"huggingface-org-token",
     "HF_ORG_TOKEN={S}",
     "ap" "i_org_1rSHCSERJ1ttGFRTfZ8GpQ9G2t6Ui14IKU"},
    {"replicate-api-token",
     "export REPLICATE_API_TOKEN={S}",
     "r8" "_mqblPZ6QCgvYXASQ90j0rbAmkzDBDG390ExQK"},
    {"perplexity-api-key",
     "PERPLEXITY_API_KEY={S}",
     "pp" "lx-ntsJh48fKLfRGJzGwUHjs79Xq1HRUr9q4dpEXiCqwOUdqHiL"},
    {"xai-api-key",
     "XAI_API_KEY={S}",
     "xa" "i-Y8zVGnnCmdUe9TyD3gDqL1ymjuq1NutGOSXWnbYRlowfj8BjhiLBrmhTNVyVka0PC2ymAbIjid"
     "swfxtH"},
    {"nvidia-api-key",
     "NVIDIA_API_KEY={S}",
     "nv" "api-0cY66IbvVCbrZO7S1hLklKHZDar2KvMzFGwTa_qT6xg_sS3OglCh743Nvy5fdWSj"},
    {"langsmith-api-key",
     "LANGCHAIN_API_KEY={S}",
     "ls" "v2_pt_79aac01c8e73a50d60836c3639781650_71f4fcb2d4"},
    {"pinecone-api-key",
     "PINECONE_API_KEY={S}",
     "pc" "sk_l8MLT_DaQaC5V23WbTm2XoTk3cFLhClpqvOJCFZGwuI4MtENGVupr9j4q0wIr2qzIMQsmw"},
    {"tavily-api-key",
     "TAVILY_API_KEY={S}",
     "tv" "ly-dev-Sgbyj5QqtVD9UzDjKf1XFVnr1EB01UMw"},
    {"firecrawl-api-key",
     "FIRECRAWL_API_KEY={S}",
     "fc" "-bfeb92b8b0739127b6567606b2561466"},
    {"e2b-api-key",
     "E2B_API_KEY={S}",
     "e2" "b_e35ca4d3e501522887e1683866d483b9e658a846"},
    {"apify-api-token",
     "APIFY_TOKEN={S}",
     "ap" "ify_api_eVBp6VofmgJLM5L6jS7R0KxENSak9Ce7fVeK"},
    {"stripe-secret-key",
     "Stripe.api_key = '{S}'",
     "sk" "_live_51oHGE94YHN0gHTWtKf6sPphbmqPMHqhCAhHHgp7RP6dxdQjZTild8DxDN2AcEmdKUcovm"
     "XnvcAqrQXghBOE5Y4tGWVDd7bsdRG"},
    {"stripe-restricted-key",
     "STRIPE_RESTRICTED_KEY={S}",
     "rk" "_live_512YXD8lOOrn5ZzsPAJHPeE57E5dEVFFfg7tBQynUJty6ExdeNpkWsOv6LTJ1dITpX2MjG"
     "SdZawsBXTyGzWZZxKSaJsv85js0qb"},
    {"stripe-test-key",
     "STRIPE_SECRET_KEY={S}",
     "sk" "_test_51Nwon6Wip4pCk8OPVu91rjGs0YBmv1sc9RR3dTzqaJflkVBZ9rOaecDPy1WnGwC4djMM2"
     "RGh0CouOw7OsGkFzEk1YZFlLJYaGq"},
    {"stripe-webhook-secret",
     "STRIPE_WEBHOOK_SECRET={S}",
     "wh" "sec_508Xag1M0Xk8vT4eTWsHfXCCBgpVe0Ld"},
    {"square-access-token",
     "SQUARE_ACCESS_TOKEN={S}",
     "EA" "AAm_Qzk7z7aAu-gEoZRioi2RB6Ap5YROtdNEnErTy3hZZneXsompTOfj3XvMNT"},
    {"square-oauth-secret",
     "SQUARE_APPLICATION_SECRET={S}",
     "sq" "0csp-6kre3ZX18MNlir6C30BSt2RFtgvRqxK2shP_37ietkx"},
    {"braintree-access-token",
     "BRAINTREE_ACCESS_TOKEN={S}",
     "ac" "cess_token$production$4uv1p188yxw9dicr$5b804c839203b90837eccf259e9b91ea"},
    {"shopify-access-token",
     "SHOPIFY_ACCESS_TOKEN={S}",
     "sh" "pat_379dc2cc13fbb962dba95a0bdee4e2d1"},
    {"shopify-shared-secret",
     "SHOPIFY_API_SECRET={S}",
     "sh" "pss_f226e37ffdef4735fff7893fabd0f717"},
    {"shopify-custom-app-token",
     "X-Shopify-Access-Token: {S}",
     "sh" "pca_e3602603eb296d3347b0aa45729ca5a4"},
    {"shopify-private-app-token",
     "SHOPIFY_PASSWORD={S}",
     "sh" "ppa_17560881b9a71de913214a7bede21c78"},
    {"plaid-access-token",
     "{\"access_token\": \"{S}\", \"item_id\": \"M5eVJqLnv3tbzdngLDp9FL5OlDNxlNhlE55op\"}",
     "ac" "cess-sandbox-a20ea5b3-02c9-88e5-beb8-1b3327d9efea"},
    {"flutterwave-secret-key",
     "FLW_SECRET_KEY={S}",
     "FL" "WSECK_TEST-887fefd7845e46b92b3a405654f5a0cb-X"},
    {"shippo-api-token",
     "SHIPPO_API_KEY={S}",
     "sh" "ippo_live_6ac8224b13a4284649eddefd8bb868bb1d46b2e1"},
    {"easypost-api-key",
     "EASYPOST_API_KEY={S}",
     "EZ" "AKIXS7S165XlEovCuGb4kLijrWemFaXbyozGlxXTLavlRmX08rc85rqE"},
    {"facebook-access-token",
     "https://graph.facebook.com/v19.0/me?fields=id&access_token={S}",
     "EA" "ABN2z1X17okKHIGxNYUCAdLRPpS7nRV9fwmQjdRCZkX6yVgre9a4eWQuR0x7ioSQFrYGyE22iW5X"
     "VaA3oKJXyQY1WzWz8YUpzMMMrpJ4FbNFZCFx04pkCLvq8YXyg6bXIDwLI6RwTJ8nzngcPHJ8gKJX"
     "AzGEkavjJFUILTRnXO45BT4pmhMm2N"},
    {"twitter-bearer-token",
     "TWITTER_BEARER_TOKEN={S}",
     "AA" "AAAAAAAAAAAAAAAAAAAA0ruKAAAAAAAriNEgW2Mgm%2BZLRGnz9q1f4baa2LJoC3%3DnzqZhqVK7"
     "i0fOuhJiFPqbNDflfAHff7aX6bd2rDJfqiSJjqF91"},
    {"mapbox-secret-token",
     "MAPBOX_SECRET_TOKEN={S}",
     "sk" ".eyJ1Ijoib3JiaXQiLCJhIjoinAqqpBLrv6aXWSLHcK89In0.sgKJtAjwr5nHQXGU-vSiKZ"},
    {"slack-webhook-url",
     "curl -X POST -H 'Content-type: application/json' --data '{\"text\":\"deploy done\"}'"
     " https://hooks.slack.com/services/{S}",
     "T0" "CQ6PN4G9/B07DHFR7QC/JC6znVoPoBLvRlZIN4RadrLG"},
    {"slack-config-token",
     "SLACK_CONFIG_TOKEN={S}",
     "xo" "xe.xoxp-1-uRkm0U5mf5dwLjusK4ZSkFVxWbUO2rB3GCbrn5WXwpCUmu1lzXbcLv3lKAh4l2kJgn"
     "NHLq74c7LzoCa3H5qgyjaorKJDh1hFuBKpMACLYig2TRnlWtX3Ou5cHPjOovepkxvyoTTP1n6E"},
    {"slack-bot-token",
     "SLACK_BOT_TOKEN={S}",
     "xo" "xb-9125722050629-7699984526608-4R4sgAaBVjutsBZevylOFK24"},
    {"slack-user-token",
     "slack:\n"
     "  token: {S}\n",
     "xo" "xp-0769345043789-2548555934848-5953836651477-9b4a2b5febfbf25a06f889b795263c6"
     "a"},
    {"slack-workspace-token",
     "SLACK_WORKSPACE_TOKEN={S}",
     "xo" "xa-2-7770236258-6941673667438-plcUE9D3wPto3gWfrEMUPJ0fYWPsQcDRpz2dcWzu"},
    {"slack-legacy-token",
     "SLACK_LEGACY_TOKEN={S}",
     "xo" "xs-83548067186-37335944189-67728620355-f55e03041903e019fe7e16e53b520a6f1698f"
     "47ac80a581cb836b7a815beb0e5"},
    {"slack-session-token",
     "SLACK_SESSION={S}",
     "xo" "xc-181030824702-955901600408-196523657076-c7b2da3d14c0e39cb81dd3dcec7ffa1047"
     "36fdb57669bef1be32123ff7d46af5"},
    {"slack-session-cookie",
     "Cookie: d={S}; d-s=1716200000",
     "xo" "xd-S4ytDf3LTuoEM3075wt7YdZz1ssAfoRtVqSzu7pl%2F8GExzbg6cVNMIvre8cVacOyLAppKZp"
     "%2BkPqZwbAg96pv2UWyY78N7Zb3o8BeTr5G1lUS3OWj%3D"},
    {"slack-app-token",
     "SLACK_APP_TOKEN={S}",
     "xa" "pp-1-A0BQVFIDZDI-5594158605644-c81162b76200be10bc2001664d94c65b2e162d0b84462"
     "230bbe73c32a870933b"},
    {"discord-webhook-url",
     "DISCORD_WEBHOOK=https://discord.com/api/webhooks/1234567890123456789/{S}",
     "_S" "M4x0NdrwWqrZgxa93GqDwtPDgsIhCN9bc2Upn6hMUU96Kd9krtJjw6peMF4FinCt-_"},
    {"discord-bot-token",
     "bot.run(\"{S}\")",
     "MT" "WrKTdSHY2Tz5giyKae3F7ESS.oMNkI0.QxioAn0sbfhzMjsGJNO-LFuratqEzMYuuY7nUa"},
    {"telegram-bot-token-url",
     "curl https://api.telegram.org/bot{S}/sendMessage -d chat_id=42 -d text=hi",
     "74" "12589630:AAw0T1_rfSq_mOF84Etz20IEojIZPQwtq2V"},
    {"telegram-bot-token",
     "TELEGRAM_BOT_TOKEN={S}",
     "61" "23456789:AAehb_gFfdKZDIq4c8nJXONZ2ypy3lLYFJX"},
    {"twilio-api-key",
     "TWILIO_API_KEY={S}",
     "SK" "596aa6898eb9ba8650b8b71f6ad2d7b4"},
    {"sendgrid-api-key",
     "SENDGRID_API_KEY={S}",
     "SG" ".a-pKxzL5l22m4SyZY0qc_b._5LfoAan0JsALP3psIcivOXECx8zlbqP7-FK2CUyHBo"},
    {"mailgun-api-key",
     "MAILGUN_API_KEY={S}",
     "ke" "y-ae1e5779b995ea402881d919d58b89f3"},
    {"mailchimp-api-key",
     "MAILCHIMP_API_KEY={S}",
     "72" "82413cedbe22d9430f9457939c7098-us21"},
    {"mailersend-api-token",
     "MAILERSEND_API_KEY={S}",
     "ml" "sn.58c3bdaa4f826f5b4ded951f82ca59d6633cfd1797439962931f2e1a0e45454b"},
    {"resend-api-key",
     "RESEND_API_KEY={S}",
     "re" "_jQ4wkuI4_fFyt8igIp42qZzu5LJEkn6DD"},
    {"teams-webhook-url",
     "TEAMS_WEBHOOK_URL=https://orbit.webhook.office.com/webhookb2/{S}",
     "5e" "6052de-c235-7cc8-48d1-cc34b75c3ce3@71ce77cf-7f6a-f018-32d1-af2171bef170/Inco"
     "mingWebhook/66ad014e39823c6b7622cab695a9fd97/fcd4f2fc-7e2f-bfe9-ce72-42532cd"
     "d86ba/V22h2gzSojoxuRaD5fwIlBiGMHKw1vhwBgpReTb0rXZM_Z"},
    {"vault-service-token",
     "VAULT_TOKEN={S}",
     "hv" "s.CAESIBrNI1dFqq5HmE4w7snTCPSr2xtIUbOljy4uL_JNcyEYEyEz-a25BNzlxJcCLMyftNlcK-"
     "KIoCHWHwd-V2CIGo3"},
    {"vault-batch-token",
     "X-Vault-Token: {S}",
     "hv" "b.AAAAAQz3DX9h6LcWlufjiWHQpZUl7YhyFNqLItVtGxxgWNmkTt90Tdk2VL1GxW2T_6G7BO6f_v"
     "TBKiPyJIk7R_1T-62bXIb25zWncbmiMPBs5ECgp5XhhKHAxCXkKaJVG7nBhu2o"},
    {"terraform-cloud-token",
     "credentials \"app.terraform.io\" {\n"
     "  token = \"{S}\"\n"
     "}\n",
     "yt" "ZYBTc02eAHT4.atlasv1.3dWQh82f-8UtppLGODq3xGGQgXJI8smiNY7LrNnw4P-HcEZLGDPIciL"
     "AyfOBDO3bQEJ"},
    {"digitalocean-pat",
     "DIGITALOCEAN_ACCESS_TOKEN={S}",
     "do" "p_v1_470f47bca7287bc8c5006bf5725316d73d656669ab670b78d8a983ac884a6f3d"},
    {"digitalocean-oauth-token",
     "doctl auth init --access-token {S}",
     "do" "o_v1_be7a02341dd1fb0a3a7f0f9da7e200ae52c9029c8d2789c286c9d401a0e4bd9b"},
    {"digitalocean-refresh-token",
     "\"refresh_token\": \"{S}\"",
     "do" "r_v1_0c62ad0ab5ffdb8452c722bad3083752cb758608c5bb5585caba9a0b5a52e23c"},
    {"heroku-platform-key",
     "HEROKU_API_KEY={S}",
     "HR" "KU-AAz-IXN6iaAZR8kEBrHLMRfKRNIckioC952dSQpnDcs8J7WyrCUU4LOapNxR"},
    {"cloudflare-origin-ca-key",
     "CF_ORIGIN_CA_KEY={S}",
     "v1" ".0-e8c3f96a0454e312c100128b-8759006fadff5c9e7e0f7a626c26905948e8891c6e4fb604"
     "db6937c98eaf78461c2a51e55161085f2e0e4159ff0137ab3245865aa03329c9ce34e4fb3a59"
     "07d26b290b03eb888c76f9"},
    {"newrelic-user-api-key",
     "NEW_RELIC_API_KEY={S}",
     "NR" "AK-DR87VV7FJ9A6S3XJQEDXTZNGQC6"},
    {"newrelic-rest-api-key",
     "NEW_RELIC_REST_API_KEY={S}",
     "NR" "RA-0d9bd19ac651953c013d6551740de1265df6c97ffd"},
    {"newrelic-insights-key",
     "NEW_RELIC_INSERT_KEY={S}",
     "NR" "II-jG2u65J-YEoCGX_BRKN2K7UMsgqJmjqE"},
    {"newrelic-license-key",
     "license_key: {S}",
     "5d" "c72c7b2ddfd5ac0c602bc5916954cc67feNRAL"},
    {"grafana-service-account-token",
     "GRAFANA_TOKEN={S}",
     "gl" "sa_L076iTihsDe0jgzzsDByyJoNRGmxHQkg_b9af47a0"},
    {"grafana-cloud-token",
     "GRAFANA_CLOUD_TOKEN={S}",
     "gl" "c_eyJvIjoiTDVjpWieic2kmxatrKG6zJEOHaiVh5ppB3dLWnu7WfmUGzYGKV9OetjhXYCs1SyYBQ"
     "nksvT8eHwaTQBv5SuSYuuCRdgKH9QCzt1BHl12vPkWtO6sljYUn9te=="},
    {"sentry-org-token",
     "SENTRY_AUTH_TOKEN={S}",
     "sn" "trys_eyJpYXQiOjE3MECLh4rd5hUpj3YkmhC+rc26NJQS+SoZy/GGN9fyrUbuVV08fWgOvjdTgo4"
     "1MKsRrkwcU4WtX4/MAmbz812dMnLauFoPiqhfvrl6t7v+Tbx7DgO7t8eujRyp9MnR6GUH5WQULrK"
     "BUJD8_1A3VTtsnxUxmdCA03PqBf9Crz+xQRRdh+1bDThJPutE"},
    {"sentry-user-token",
     "SENTRY_AUTH_TOKEN={S}",
     "sn" "tryu_0f5e9c0fbfe9d57607aa198869f125f553902de78033177118604eb816414fd1"},
    {"dynatrace-token",
     "DT_API_TOKEN={S}",
     "dt" "0c01.KBR54BA6XAMH6T3ZK0SE3NDR.VWNXIV19UC75AYAV87JS8I57KDSFEQPHEH650HZ6130KWQ"
     "TPVW9W8GUQRR2JOCW9"},
    {"tailscale-key",
     "TS_AUTHKEY={S}",
     "ts" "key-auth-kTKljHuo3BWCNTRL-oQ738cmLDYtgqegZ5O780RhgBDqeKcjKj"},
    {"doppler-token",
     "DOPPLER_TOKEN={S}",
     "dp" ".st.prd.l5s5u9tS2VLbsVF7ECZWE7d1lif9miEQin6tReWRzjg"},
    {"pulumi-access-token",
     "PULUMI_ACCESS_TOKEN={S}",
     "pu" "l-f07ec6f826cd0a1bb8eb93d7e4f324a02524b3bd"},
    {"flyio-access-token",
     "FLY_API_TOKEN={S}",
     "fo" "1_LXf4tewrg-XhQJUTGKq6wst8YgRgk3MLvQz7HajJnrR"},
    {"flyio-macaroon",
     "FLY_ACCESS_TOKEN=\"FlyV1 {S}\"",
     "fm" "2_lJPEyRVbKk1nCVZDlsbJ3ei0DqGgFnVrumN1aVhXz4B7zuifa7iKU5tgijhluC/as9C5y1CekD"
     "I8TT4MB/kQ4k/wiwOlcRMHlD0r+CTuDZTRPJXkrzAs6Kz89UM52yTAuLtiNfR2U7EIypLEk0aGRm"
     "Z2Zj,fm2_lJPEnR6anSWJfhq8zhEwdB/cNTnT8pRtHJA/4OeLWWBXxDe/+Bb8/itrDCkzNc3L71N"
     "8zUJ89+EdkBB0ME84H8wIusFPfC"},
    {"netlify-pat",
     "NETLIFY_AUTH_TOKEN={S}",
     "nf" "p_GtNdEgEWvLHcIVB5jDwObGVJ7tT3FOpd22YI"},
    {"linear-api-key",
     "LINEAR_API_KEY={S}",
     "li" "n_api_N9Olot08rQfVltXRSPTQ9cMzE5DJXcmypW18nze2"},
    {"notion-integration-token",
     "NOTION_TOKEN={S}",
     "se" "cret_1oTaUjd0CEYmeH4WUFgz9d6KEPbqEQaCQVIdUh3oHCG"},
    {"notion-token",
     "NOTION_API_KEY={S}",
     "nt" "n_76154251466GYggiSUgq9QhSfu3zpnQDh9CSzyUkagBeIa"},
    {"postman-api-key",
     "POSTMAN_API_KEY={S}",
     "PM" "AK-65b0edb5ebd1156d13ba9054-96b8a09385dc1ca9e23160a67ee57182e8"},
    {"airtable-pat",
     "AIRTABLE_PAT={S}",
     "pa" "tTJ9KkGA9mazw90.6560a5939514accfe76c4c5eeb13c3f8c74e53c3c279856d702ecc5af0b7"
     "90e9"},
    {"asana-pat",
     "ASANA_ACCESS_TOKEN={S}",
     "2/" "1204567890123456/1207654321098765:575c6bea0b73d942d8c0105d4ff93021"},
    {"figma-pat",
     "curl -H \"X-Figma-Token: {S}\" https://api.figma.com/v1/me",
     "fi" "gd_HovQ-2bLxufgvhp2drRpMG7isuMVZZ2tjq-Yrc57"},
    {"onepassword-service-account-token",
     "OP_SERVICE_ACCOUNT_TOKEN={S}",
     "op" "s_eyJzaWduSW5BZGRyZXNzIjoiljJ4lXVANKXLBIPUOTE/KPZWlSz8x4705cDPyByp+8LLhnucfC"
     "n2UNvS3C9Bs7aAQGPiKIXounX8XvvzWwyU+6Ma4ORfFZGO4RYi9rpbpMwjpEhblayJpC//PI/AgS"
     "jnzirPGTOj4Y93UJG7bg+XDqzgWqsvJIWr1dmqQ8KC904sZYmh9dk84lC0SMTpnoPJFsrsaiyJKw"
     "fpioL5zclCUq08AJc4jUbkvm4e6opzKZTP38y2VgLrcD/WYwh0EC8L/F0a4qDkl9l69f2e32XcOW"
     "gn8CrKgW9HzO+lFsc8e7/u"},
    {"onepassword-secret-key",
     "Secret Key: {S}",
     "A3" "-MSYKTU-NL37UU-01C2B-5G1EA-K8QHE-GBEDO"},
    {"databricks-token",
     "DATABRICKS_TOKEN={S}",
     "da" "pid6e0f8a7f0eff2285af27f06857edeeb"},
    {"supabase-access-token",
     "SUPABASE_ACCESS_TOKEN={S}",
     "sb" "p_f558fa9cfeb7073ea2703bb4191781d8d97c08df"},
    {"supabase-secret-key",
     "SUPABASE_SECRET_KEY={S}",
     "sb" "_secret_aO6Oj8Vnli8Dflov5cXlNjOgaFnaVOj"},
    {"planetscale-token",
     "PLANETSCALE_SERVICE_TOKEN={S}",
     "ps" "cale_tkn_3eN6xdpIMn3V0lefjQez1lkO4z13CffMssYH_CwLdHP"},
    {"planetscale-password",
     "DATABASE_URL=mysql://u7x2q:{S}@aws.connect.psdb.cloud/orbit",
     "ps" "cale_pw_IsGGU67U4nHSxdz0RAtD4SmNFcfh7_Kif2xYqFrAojD"},
    {"contentful-pat",
     "CONTENTFUL_MANAGEMENT_TOKEN={S}",
     "CF" "PAT-94smbI10nAk5Qk1rtJAjSMbNOb6E44LL2l5KziJm6R4"},
    {"prefect-api-key",
     "PREFECT_API_KEY={S}",
     "pn" "u_JKuwpFNo5EEdExnX7RIuYYKNxQ5eCApkta8o"},
    {"render-api-key",
     "RENDER_API_KEY={S}",
     "rn" "d_no5Fe8yeg9VBbAL8tHGJvE8xgmjZWmex"},
    {"circleci-pat",
     "CIRCLECI_TOKEN={S}",
     "CC" "IPAT_jkLNfug4V7j8b17HOrwUkv_e75e728baa680d99503870dcaa8e6501afbb4efc"},
    {"buildkite-token",
     "BUILDKITE_API_TOKEN={S}",
     "bk" "ua_ce883b119f40fcd6495f0a6b239eb23a30d0f7d7"},
    {"sonar-token",
     "SONAR_TOKEN={S}",
     "sq" "p_461133266fee69a24eaf4fcddfda4a11f3411f65"},
    {"posthog-personal-key",
     "POSTHOG_PERSONAL_API_KEY={S}",
     "ph" "x_RnDK0REObCOO31rXXdCNyCfLfKCzIZD2SHVonLKZJxj"},
    {"hubspot-private-app-token",
     "HUBSPOT_ACCESS_TOKEN={S}",
     "pa" "t-na1-2a9e09a1-d0e2-6a90-10c2-e345fc96f261"},
    {"zapier-mcp-url",
     "{\"zapier\": {\"url\": \"https://mcp.zapier.com/api/mcp/s/{S}/mcp\"}}",
     "gI" "aosGLdOaCBUq7WpGL9H1MgIvzMiIg7EFUpYdOSQVn7XhGpRW6rSEQ9NTjIjC4e="},
    {"netrc-password",
     "machine github.com\n"
     "  login alice\n"
     "  password {S}\n",
     "Tr" "0ub4dor-x9Lq2"},
    {"netrc-password",
     "machine ftp.orbit.dev login deploy password {S}\n",
     "s3" "cr3t-Pa55"},
    {"npmrc-auth-token",
     "registry=https://npm.pkg.github.com/\n"
     "//npm.pkg.github.com/:_authToken={S}\n",
     "2f" "db8381-60ca-08ec-eafd-ff3391c94eff"},
    {"npmrc-auth",
     "always-auth=true\n"
     "_auth={S}\n",
     "YW" "xpY2U6UGE1NXcwcmQteDc="},
    {"npmrc-auth",
     "//registry.orbit.dev/:username=alice\n"
     "//registry.orbit.dev/:_password={S}\n",
     "UW" "05LXJUNXYh"},
    {"pypirc-password",
     "[distutils]\n"
     "index-servers =\n"
     "    pypi\n"
     "\n"
     "[pypi]\n"
     "repository = https://upload.pypi.org/legacy/\n"
     "username = alice\n"
     "password = {S}\n",
     "Hx" "7-qL2!vRm9"},
    {"docker-config-auth",
     "{\n"
     "  \"auths\": {\n"
     "    \"registry.orbit.dev\": {\n"
     "      \"auth\": \"{S}\"\n"
     "    }\n"
     "  }\n"
     "}\n",
     "ZG" "VwbG95OlpxOC1tVzNyVDZ5UA=="},
    {"kubeconfig-client-key",
     "users:\n"
     "- name: admin\n"
     "  user:\n"
     "    client-certificate-data: LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0tRNo2liB/NSeIYOu"
     "T+MS7sslyF9crZDWALnbSBILQmKVi3CoGtEQQySkCnObU\n"
     "    client-key-data: {S}\n",
     "LS" "0tLS1CRUdJTiBSU0EgUFJJVkFURSBLRVktLS0tLQoLIibxuyFNp1diuSgIxJXHq4PVJTuwExEyQl"
     "9FTENFnuTuWCC+4Jw9H/+/gYNW6yUp5Fccr8JUOGvpL2YA8+158/nQwa2ilKtY9YSPbXCl58Fdxr"
     "4BFkroFHx="},
    {"kubeconfig-token",
     "users:\n"
     "- name: ci-bot\n"
     "  user:\n"
     "    token: {S}\n",
     "8b" "1JFdusS84HCqmSrJVNocyHIYaeYS1s1aAiwY7llx7inRWQ"},
    {"mysql-password",
     "mysqldump -h db.internal -u backup -p{S} orbit > orbit.sql",
     "Qw" "3rty-77x"},
    {"mysql-password",
     "mysql --user=root --password={S} orbit",
     "Hu" "nter-2x"},
    {"sshpass-password",
     "sshpass -p '{S}' ssh deploy@10.0.0.5 uptime",
     "Dr" "4g0n-fly!"},
    {"redis-cli-password",
     "redis-cli -h cache.internal -p 6379 -a {S} PING",
     "r3" "d1s-Secr3t"},
    {"password-variable",
     "PGPASSWORD={S} psql -h db.internal -U app orbit",
     "pg" "-S3cure-42"},
    {"password-variable",
     "export SSHPASS='{S}'\n"
     "sshpass -e ssh deploy@10.0.0.5",
     "Wh" "1tE-rabb1t"},
    {"jwt",
     "{\"id_token\": \"{S}\"}",
     "ey" "JhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIG6V9KUpifl5aHjRdfR8s_55a8LLLwJ"
     "ObuHFb1nDPu5U-5ffMV-SJpy3dO0Kq.Pshsn5lTDo-BAqbdtpfWeV_n1tF0lWBc_66Ps-7IWdtqz"
     "WCFnhru_NGoMJh-7bJyxE_FSPc1WroIo8k88Feo-a"},
    {"azure-devops-pat",
     "AZURE_DEVOPS_EXT_PAT={S}",
     "zh" "3iw5gwb25ozeuwzvsyyie2jzxdsbsoffibc4r6n3isscp2m7p2"},
    {"azure-openai-key",
     "Azure OpenAI key {S} for the eu deployment",
     "45" "f17da58ce51aafd6eb011e938b7e0c"},
    {"atlassian-legacy-token",
     "Confluence API token: {S}",
     "4m" "sKOxgPSuBqvffa0YhaZFaV"},
    {"cohere-api-key",
     "co = cohere.Client('{S}')",
     "jg" "I8sdXeQj5Wzf3X0dilvtmQTBcKFQpggZIj9dDM"},
    {"mistral-api-key",
     "MISTRAL_API_KEY={S}",
     "Wi" "XQztTxAcCOIk19n5EfTGmWO87CH3ti"},
    {"together-api-key",
     "TOGETHER_API_KEY={S}",
     "81" "622db1147708f7c332037872eadc9cd9296e810dbe19f08c48157fffb4eaeb"},
    {"deepgram-api-key",
     "Deepgram key {S}",
     "0c" "c4f9d1fcbc6c5251ab8bb45d3915cbee954c8d"},
    {"assemblyai-api-key",
     "aai.settings.api_key = ASSEMBLYAI and then {S}",
     "da" "70d1d3eb3c0799a52ad778fa455fbd"},
    {"elevenlabs-api-key",
     "ELEVENLABS_API_KEY={S}",
     "sk" "_6a8210c2e2abeb325caa391c07de4a182318b6ac018ac09d"},
    {"wandb-api-key",
     "wandb login {S}",
     "76" "c3ca2b2f75c71cf127dcaf6c90958f297de5c3"},
    {"deepseek-api-key",
     "DEEPSEEK_API_KEY={S}",
     "sk" "-5982e04b8b93d7b6a1defe3cec4b8aab"},
    {"twilio-auth-token",
     "Twilio auth token {S}",
     "49" "b3b6d45505b317caa47672a6e3b1d3"},
    {"mailgun-private-key",
     "MAILGUN_API_KEY={S}",
     "3e" "ecb0a96a90cb8994409b92d86892a9-4ac8012c-08c761bf"},
    {"vault-legacy-token",
     "vault login {S}",
     "s." "YjfwZGe3ZPXTUF2gDgW8ZUlu"},
    {"heroku-api-key",
     "HEROKU_API_KEY={S}",
     "12" "17d7cf-869b-f8c9-2f04-5b4e6e5f35cd"},
    {"cloudflare-api-token",
     "Cloudflare token: {S}",
     "As" "i-WjfM98cdhhjIHkhwfZ-ASjRF-q2wvfNeok3W"},
    {"cloudflare-global-api-key",
     "CLOUDFLARE_API_KEY={S}",
     "4b" "c338bca7a2e61aa37bfa54da117d73094fa"},
    {"datadog-api-key",
     "Your Datadog API key is {S} (us5)",
     "bf" "27eaf9d162019f0226f2bdd669d8c5"},
    {"datadog-app-key",
     "DD_APP_KEY={S}",
     "72" "4b6dcd0d8a22be6db7c8a82c426cfa2a54c2a3"},
    {"netlify-token",
     "netlify deploy --auth {S}",
     "ts" "Cqa16gvqBbOhic05dZ3_DTOAGSR7PuUTNcqWH39vy"},
    {"vercel-token",
     "vercel --token {S} deploy",
     "jH" "OZuPyUnRSOqa4MGzOFebXV"},
    {"okta-api-token",
     "OKTA_API_TOKEN={S}",
     "00" "4P6buKxoOSqnJ1173Y2MsFZo2zS23I8gE4RFnoFm"},
    {"snyk-token",
     "snyk auth {S}",
     "39" "609bae-8e86-58c9-187f-a9dbeceb15b1"},
    {"launchdarkly-key",
     "LAUNCHDARKLY_SDK_KEY={S}",
     "sd" "k-382f9d05-c3dd-917b-89c0-fb707f98297a"},
    {"linode-token",
     "LINODE_TOKEN={S}",
     "d4" "9c770108b0e7681bbe21d53e52ed51eaf2e26f76188619ce11cf2764341168"},
    {"hetzner-token",
     "HCLOUD_TOKEN={S}",
     "Rt" "J48GMESdtdjAvI1f5wNDCZizeF5y0S3VvAOMiA50iBmYOa7Fogibkl1wVmM75P"},
    {"algolia-admin-key",
     "ALGOLIA_ADMIN_KEY={S}",
     "75" "2b338b34d2d111a418881694d4edca"},
    {"brevo-api-key",
     "BREVO_API_KEY={S}",
     "xk" "eysib-81fbd145d5be01ce07255f78ffd31c2cb44c582a5dd0606fe453524696d25647-0KCM8jZ5pHR02RW7"},
    {"yandex-api-key",
     "yc_api_key: {S}",
     "AQ" "VNXzjsfaVHiZfqtnWatM6fxtttlFPAUGyrkHhl"},
    {"yandex-iam-token",
     "Authorization header value {S} (expires in 12h)",
     "t1" ".4R2YmoJuux4xsakRzqfEo0SduVlT7tqxYBRRJEPa.9Ioho95AiHhKHvcOFAoR6nDTrhjryHLI2k6qdSyHRFAbvp82tu2QBj0Z74k8_XC2o1kMNpQX2JuJa5w_4wRzX8"},
    {"sourcegraph-token",
     "SRC_ACCESS_TOKEN={S}",
     "sg" "p_8f33add07c94e553_9d0e2368c61a663314ddc54c893aad17901a298c"},
    {"typeform-token",
     "typeform personal token {S}",
     "tf" "p_wKYy1OaJfpOu7jOSvyVG6cekcyBUTyHhElkkktczDXqmLNDuxW6vRDZDdSB"},
    {"trello-token",
     "trello: {S}",
     "AT" "TA0131090363de60e737ea3da5a8125fbe8a657d640973edb597a277e8e4f5e2788FD6FCF8"},
    {"readme-api-key",
     "README_API_KEY={S}",
     "rd" "me_t093p48pqkz07mf2tkydeni89zfcn90ojiuxvd4wgjobp4ylosnxmjhyse6tfa5hgu1fbq"},
    {"vercel-access-token",
     "VERCEL_TOKEN={S}",
     "vc" "p_rSo2QBv94vHDkLiYdi7n7LDX6NUyU3PVVRfFP7DBzBmZOHXOQbdSd8PG"},
    {"cloudflare-scannable-token",
     "cf: {S}",
     "cf" "ut_PafycN4Hi48NYejufs8BB6d7wkyIL4TIamgSQfRWad0b6be7"},
    {"vault-recovery-token",
     "recovery {S}",
     "hv" "r.fZmiZNJRlp5AO8duS-sI1sB0pUteGkAsRV6BL-edx5UNVSIBty74eMM3TMEoLeomo3ahbWIuZVCMMlse8aEKEU5QHFobmfJs"},
    {"github-app-installation-token",
     "GH_INSTALL={S}",
     "gh" "s_63466813_eyJsGE20E810ZkfBIsy4TqcsTi9p35ijN.eyJzEuNTXhc6AIshPxORZAtDN8Clz7Ni7fbX9RrfF3M.gFq_tZrealISM4yFX6ts5vn0cnK6qG02mez_G0TV28X"},
    {"adobe-client-secret",
     "ADOBE_CLIENT_SECRET={S}",
     "p8" "e-J2Si2W7YW65LTZXlWY1g7778bc474PyV"},
    {"clickhouse-cloud-secret",
     "clickhouse: {S}",
     "4b" "1dKJFzSZXQIZXx8iZ34TNQdbhAZ3Uq3SrcNukh7Z"},
    {"defined-networking-key",
     "DN_API_KEY={S}",
     "dn" "key-rZd7b62gLQezqLHhRBqPWUmXeU-LfJHwQqZozbeotvW9sFb67XZZn5WyKXYCgBVR4PUb4spPRhFcxlO"},
    {"duffel-token",
     "DUFFEL_TOKEN={S}",
     "du" "ffel_test_Y69U9UsdAXrYxk2kln7locNrcxqa7aQPzyA541evbaU"},
    {"frameio-token",
     "FRAMEIO_TOKEN={S}",
     "fi" "o-u-xwMD51Xk6TVhqI93ELc1cLwJt7OuoX175UBcJ8NFWklaNWcj5qblk8Zk9N2c4F7E"},
    {"harness-token",
     "HARNESS_PAT={S}",
     "pa" "t.v8VT4IrpMkxEiwKrjoiwmg.051b2d451fc8c6e62b33b396.QyGWtxht6IPEdt0FlyAJ"},
    {"infracost-api-key",
     "INFRACOST_API_KEY={S}",
     "ic" "o-BKcdW85nF5trsJ6IMQLyb5VjzEddfQ49"},
    {"intra42-client-secret",
     "FT_SECRET={S}",
     "s-" "s4t2ud-2bf654949bb17e8f5c3dd4bbaa4016447ce4cf0cec68a7a576749d44301be1ff"},
    {"openshift-token",
     "oc login --token={S} https://api.ocp.orbit.dev:6443",
     "sh" "a256~hMCVlYGtcLzDpKW-5B2t1rcJ3qADIn6F03TR-8CsYED"},
    {"scalingo-token",
     "SCALINGO_API_TOKEN={S}",
     "tk" "-us-02pwE1kcXphPV6v8bXlCexZdUYGHHGJSYaUhJgb3vNDHOBEu"},
    {"settlemint-token",
     "SETTLEMINT_TOKEN={S}",
     "sm" "_pat_scpHeVLw4B8yC2UB"},
    {"maxmind-license-key",
     "MAXMIND_LICENSE_KEY={S}",
     "fy" "mI52_Bx5q3E3PaXsdUOwQIb5WJjbQK30UG_mmk"},
    {"octopus-deploy-api-key",
     "OCTOPUS_API_KEY={S}",
     "AP" "I-ETJZIDSVE5GBAPY9HI03KTJNHG"},
    {"ubidots-token",
     "UBIDOTS_TOKEN={S}",
     "BB" "FF-zmdBWrx1nhdRbUHimIAt98mcyfg1oK"},
    {"authress-key",
     "AUTHRESS_KEY={S}",
     "sc" "_y2sb8prve1.8gvmf.acc_fuu66ehp2corvfkrj5v0.P2Hr6I3JnJGS8PnerKYLERhRr1hgsOKuBb2AZgbFgWF9XU67oGjfi6l0kwG5"},
    {"mailjet-api-token",
     "mailjet api key {S}",
     "72" "164eaa5e6d1d598e2b26a2da800e12"},
    {"beamer-api-token",
     "beamer api key {S}",
     "b_" "BEP5PhfOjPlyUqznXmrQ70g0GPelnkcymR84zeHpEFt7"},
    {"dropbox-token",
     "dropbox access token {S}",
     "sl" ".SvC18YJn1rw15V4Xmj7f8ULQ657Z0hR3XRrNBvxNRPq_vyTQROgePrdqfcupcjw_3Qbs9d1vqYuCj1x3CIbOgtmv5Sw0bor07TF8UuADyaudbXOHM1EQIY_R2aPK8bFmKFASBohn01"},
    {"gocardless-token",
     "gocardless live access token {S}",
     "li" "ve_PoxHKsVQ75PMjZlmHg8SAUs97qNV1NM2NoxqbuJ5"},
    {"zapier-webhook-url",
     "curl -X POST https://hooks.zapier.com/hooks/catch/8234117/{S}/ -d @event.json",
     "r4" "6sd6w"},
    {"loggly-token-url",
     "logger: https://logs-01.loggly.com/inputs/{S}/tag/http/",
     "3a" "aa3359-0feb-8282-9a28-b8d8dc917e2e"},
    {"ifttt-webhook-url",
     "GET https://maker.ifttt.com/trigger/door_open/with/key/{S}",
     "UH" "RT8NNzM12ppZYLHpEI1O"},
    {"make-webhook-url",
     "hook: https://hook.eu1.make.com/{S}",
     "q6" "6exfloa7kohltjnlr37hpeq96ehe7u"},
    {"webex-webhook-url",
     "POST https://webexapis.com/v1/webhooks/incoming/{S}",
     "Bb" "C1OVQYsnQSRojwacMTUJNQc5ZQ0HbdXepzmvOGjGvKkqu00tE9Kt6NxxjCiA2lfw8vAFRNUb6SJl1URe5zkikCuZMQlmnr60ddBhG8K8H6zuuJY15Ju9Eb"},
    {"login-password",
     "docker login -u ci -p {S} registry.orbit.dev",
     "Au" "u4KfHCJNKMQ5"},
    {"stdin-login-secret",
     "gh auth login --with-token <<< {S}",
     "Wq" "7nR2xLp9KdVt4sYb8HcJm3FzAe6Ug5"},
    {"stdin-login-secret",
     "vercel env add DATABASE_PASSWORD production <<< '{S}'",
     "Yc" "mBXdFpd.HE7Vo6nuO"},
    {"echoed-login-secret",
     "echo '{S}' | docker login ghcr.io -u ci --password-stdin",
     "Au" "u4KfHCJNKMQ5x"},
    {"echoed-login-secret",
     "echo \"{S}\" | sudo -S apt-get update",
     "Pq" "4vLmZ8wXe2Rt"},
    {"archive-password",
     "7z a -p{S} backup.7z ./data",
     "Xr" "7mQ2vLp9sKe"},
    {"archive-password",
     "unzip -P {S} release.zip",
     "Nb" "5tWq8zLm3Hs"},
    {"openssl-password",
     "openssl pkcs12 -export -in c.pem -passout pass:{S} -out c.p12",
     "Gd" "2kVp7xQw9Lz"},
    {"mongo-shell-password",
     "mongosh mongodb.orbit.dev -u admin -p {S}",
     "Tc" "8hRz3mVb6Qn"},
    {"vault-login-token",
     "vault login {S}",
     "Lm" "8pQrS4tU6vW7yZ0aB1cD2eF3gH"},
    {"ldap-bind-password",
     "ldapsearch -x -D cn=admin,dc=orbit,dc=dev -w {S} -b dc=orbit,dc=dev",
     "7s" "oGRlzKZwN1"},
    {"sqlcmd-password",
     "sqlcmd -S db.orbit.dev -U sa -P {S} -Q \"SELECT 1\"",
     "zz" "pNXQ8I5bvkVG"},
    {"oracle-connect-password",
     "sqlplus scott/{S}@orcl",
     "FH" "x4MYYZj9HM"},
    {"powershell-secure-string",
     "$pw = ConvertTo-SecureString \"{S}\" -AsPlainText -Force",
     "Mr" "0BMTj8yXcADu"},
    {"curl-cookie",
     "curl -b \"session={S}\" https://app.orbit.dev/api/me",
     "ns" "02vXptVlogpMzZcbRmA3xIFglDFyXxWYWTKjqi"},
    {"pgpass-password",
     "db.orbit.dev:5432:app:deploy:{S}",
     "Tg" "UQ5Zpq20JVaa5b"},
    {"grafana-api-key",
     "GRAFANA_API_KEY={S}",
     "ey" "JrIjoizymMlopiWfqUyHRSIf8NFmAUNLnY5Yx0y3RnjDQl2Kvf8THRXfEuzcrJaBnx7IfDH5mMDdwin86TkVYCM7l8GQlchb"},
    {"jwt-base64",
     "token blob {S}",
     "ZX" "lKaGJHY2lPaUkER0Af7BOfjtNayviHzm5YdOnCqIz0Wiw8SE7diV3TMXVjM8AhghjsllAj7n4JuXFZo2qh20xlReGsaL=="},
    {"aws-bedrock-api-key",
     "AWS_BEARER_TOKEN_BEDROCK={S}",
     "AB" "SKgRBWZRZX1VlxeVZ4DNCNnOBFXL4k41GiLP9qG3L0uKW4yWRzSaTLyvH1D0SZaozaNv4AH17KzcnNjeh1MVLymYZwH6Qqq5X1wUGAJ7Wx98vjE6boQ/jQaJbO0HvrgYegRDLu"},
    {"facebook-app-access-token",
     "fb app token {S}",
     "70" "6331724451838|wTkoqrtleWvTDuRgR3yNwos-bDW"},
    {"gitlab-session-cookie",
     "Cookie: _gitlab_session={S}; path=/",
     "gp" "2fkk2xquczbtkias9ssh51ecwkuvuc"},
    {"flyio-token",
     "FLY_API_TOKEN={S}",
     "fm" "2_WIDtcKZ1Dw0gBEHum3adzqxMhGx3taeY5jvDR3q9lVuD+Am3zwr8FwGvjEED1YjEGPQ/ymde3hOygLxIGbLzUouSXsNHz5hdTDskWcTOWFtjcdwBCRGja3o3kV/2WHPSoIFieCIPnINF"},
    {"nuget-config-password",
     "<add key=\"ClearTextPassword\" value=\"{S}\" />",
     "nC" "QCHbMVqeXyhV"},
    {"vendor-named-token",
     "ZENDESK = {S}",
     "bs" "FW85ZTCBY7WuGpMSI733g6szXneL7rDVFvMfSb"},
    {"openai-api-key",
     "OPENAI_API_KEY={S}",
     "sk" "-EJQdNO8GwmT7PSF3mENyH09PaC25A050bnh1kYVb85FmAYSZ"},
    {"mcp-url-path-key",
     "\"url\": \"https://mcp.orbit-tools.dev/servers/{S}/sse\"",
     "f5" "ZRv7Lk0NzJ7by9mSQFwInHQGdwHCoWdGAOyI7U"},
    {"aws-access-key-id",
     "\"UserId\": \"{S}\",",
     "AI" "DARD64X0CIK0LW2AC8"},
    {"stripe-secret-key",
     "STRIPE_KEY={S}",
     "sk" "_prod_VTXnjG912o0KCM8jZ5pHR02RW75yH6Qm"},
    {"slack-token",
     "legacy: {S}",
     "xo" "xo-6015582579-dqwkcTp6OP2A5ETnElPjK1BF"},
    {"tailscale-key",
     "TS_AUTHKEY={S}",
     "ts" "key-scimv2-7WEu6seX2XA2-6XaZNHMtaev3YOE1VOOs19kMeZqOHG"},
    {"figma-pat",
     "figma {S}",
     "fi" "gd_p9E_Ae2V0wg21M4NwzHZbnDyEStrXxcQnMi7vK9rb5BQqtOI2Yx2EqTKgE_D"},
    {"dropbox-token",
     "dropbox long-lived token {S}",
     "pR" "Cv5JU1hAZAAAAAAAAAAPvPGhku9U7GPAvF2BscKCo70SuKEQiDF6I4r_v6kCHH"},
    {"flutterwave-encryption-key",
     "FLW_ENCRYPTION_KEY={S}",
     "FL" "WSECK_TESTce07255f78ff"},
    {"newrelic-browser-key",
     "NEW_RELIC_BROWSER_KEY={S}",
     "NR" "JS-d31c2cb44c582a5dd06"},
    {"sidekiq-secret",
     "export BUNDLE_ENTERPRISE__CONTRIBSYS__COM={S}",
     "06" "fe4535:24696d25"},
    {"azure-identifiable-key",
     "DefaultEndpointsProtocol=https;AccountName=orbitdata;Key={S};EndpointSuffix=core.windows.net",
     "js" "faVHiZfqtnWatM6fxtttlFPAUGyrkHhlyDPOUULbvZHl9CgPxMHU38a9Ioho95AiHhKHvcOFAo+AStR6nDTQ=="},
    {"azure-identifiable-key",
     "cosmos primary {S}",
     "6s" "A2qnikOR/yCTxvFZmY1ac0kE9yg5v8dCjzFSgsuZy//FK0rUKlk3817tz4XHrZJaZVsHpq/w+vACDbJQbYLw=="},
    {"azure-identifiable-key",
     "Endpoint=sb://orbit.servicebus.windows.net/;SharedAccessKeyName=send;Key={S}",
     "rh" "jryHLI2k6qdSyHRFAbvp82tu2QBj0Z7+ASb4k8+Xc="},
    {"azure-identifiable-key",
     "curl https://orbit-fn.azurewebsites.net/api/run?code={S}",
     "C2" "o1kMNpQX2JuJa5w_4wRzX8I8mpQ12dDYMq4wuoN1b7AzFufhnqzg=="},
    {"azure-identifiable-key",
     "search admin {S}",
     "og" "pMzZcbRmA3xIFglDFyXxWYWTKjqiTgUQ5Zpq20JVAzSeBaa5bT"},
    {"azure-identifiable-key",
     "ACR_PASSWORD={S}",
     "Im" "gPCzWePOZKAGKlgi1gtXIE0g8Z8572EZiKs6CQge+ACRjHP/F7"},
    {"azure-devops-identifiable-pat",
     "git remote set-url origin https://{S}@dev.azure.com/orbit/app/_git/app",
     "nI" "cv39n8LKRm3hVLTgNKNdiAAGzVRk8jTQyrGthvYPPLu8BR29dKAZDOotOIY7ITOYadKvJJeHHsqzwKYy1O"},
    {"databricks-oauth-secret",
     "DATABRICKS_CLIENT_SECRET={S}",
     "do" "se027a4ac1251cdc3f555591ce86eabaee"},
    {"deno-deploy-token",
     "deployctl deploy --token={S}",
     "dd" "p_dSB5V5aYWdHhO1cVata3hnh1T9W0ADnaCphT"},
    {"klaviyo-private-key",
     "KLAVIYO_PRIVATE_KEY={S}",
     "pk" "_FBmFW6yF3r8QWQtAJD8Q2pEIp7qkzSYZAS"},
    {"clickup-token",
     "CLICKUP_API_TOKEN={S}",
     "pk" "_92100698_5Z8XIDBH0QRCUKHRDBGEZQ7H1QMEF97W"},
    {"lob-api-key",
     "LOB_API_KEY={S}",
     "li" "ve_62e95c1264c216d744aba1fb34707fc5796"},
    {"razorpay-key",
     "RAZORPAY_KEY_ID={S}",
     "rz" "p_live_L0xmjh1OyseGtf"},
    {"riot-api-key",
     "X-Riot-Token: {S}",
     "RG" "API-0f33ad20-887d-aae5-4146-ec2fedcd6011"},
    {"rootly-api-key",
     "ROOTLY_API_TOKEN={S}",
     "ro" "otly_02c1424a29dd1b5c0632ad0b6be71c32c98a23e6af05bf48d46d3b418264abe6"},
    {"wakatime-api-key",
     "[settings]\napi_key = {S}\n",
     "wa" "ka_9f105eb9-bb86-46ee-199d-b97391333d01"},
    {"neon-api-key",
     "NEON_API_KEY={S}",
     "na" "pi_ayrkzxo6t9tfjc4apspx2vqphagcrjzmqyy6ens644kf18syqcsipijz4uhc08sh"},
    {"jina-api-key",
     "JINA_API_KEY={S}",
     "ji" "na_PxORZAtDN8Clz7Ni7fbX9RrfF3MdLK2IpiFJP1jJzQicafrwKKtC1PmGpPy6"},
    {"browserbase-api-key",
     "BROWSERBASE_API_KEY={S}",
     "bb" "_live_6ts5vn0cnK6qG02mez_G0TV28Xq"},
    {"stytch-secret",
     "STYTCH_SECRET={S}",
     "se" "cret-live-HDZcjDNQK_dBX5n3cLEo-eUxLg0IUuvxBxCe"},
    {"statsig-server-secret",
     "statsig.initialize(\"{S}\")",
     "se" "cret-Nrcxqa7aQPzyA541evbaUxwMD51Xk6TVhqI93ELc1cL"},
    {"infisical-service-token",
     "INFISICAL_TOKEN={S}",
     "st" ".b9a7d1f5-5014-8055-51ff-a875bf4b8474.b63051b2d451fc8c6e62b33b396c9b39.f19f5cdd116f989c04cf1122bf654949"},
    {"teamcity-token",
     "teamcity {S}",
     "ey" "J0eXAiOiAiVENWMiJ9.VSeD6I9vWn12qUTPQsdfzsrDW5qZ9cZ7XzGP.DQwDAEqM0rqocfS6f-_hMCVlYGtcLzDpKW-5B2t1rcJ3qADI"},
    {"digitalocean-spaces-key",
     "SPACES_KEY={S}",
     "DO" "00V3714USCP7EW1Y21"},
    {"scaleway-access-key",
     "SCW_ACCESS_KEY={S}",
     "SC" "WFYM81XQ4ASDW8B9JB"},
    {"tencent-secret-id",
     "TENCENTCLOUD_SECRET_ID={S}",
     "AK" "IDQK30UG9Xetj6z48MOMidZ4sMv0eZYFgb"},
    {"akamai-edgegrid-token",
     "client_token = {S}",
     "ak" "ab-apy9hi03ktjnhgzm-d1rxnhdb7im80tmc"},
    {"amazon-mws-token",
     "MWS_AUTH_TOKEN={S}",
     "am" "zn.mws.c237ce90-78a2-d3a6-22aa-237e178a2584"},
    {"amazon-oauth-client-secret",
     "LWA_CLIENT_SECRET={S}",
     "am" "zn1.oa2-cs.v1.fad86628f38339ad0d30f3f742455b72164eaa5e6d1d598e2b26a2da800e12df"},
    {"woocommerce-key",
     "WC_CONSUMER_KEY={S}",
     "ck" "_3245c8c668325651c6c27ff9b57dfc83d45debec"},
    {"telnyx-api-key",
     "TELNYX_API_KEY={S}",
     "KE" "Y32E1FB9AEEECD1ADCA496559AA4F56BA_2Tv1uXdcXUuibXicTb849k"},
    {"salesforce-access-token",
     "SF_ACCESS_TOKEN={S}",
     "00" "Dh3Kbe7GUlVZF!3Qbs9d1vqYuCj1x3CIbOgtmv5Sw0bor07TF8UuADyaudbXOHM1EQIY.R2aPK8bFmKFASBohn01CUKswyn1LHDVGdPJ9LhSoR"},
    {"paddle-api-key",
     "PADDLE_API_KEY={S}",
     "pd" "l_live_apikey_vvghl9ta43wrer7esufr9wr0r1_zt4cMoYUDWfKH9CxqV7vw1_7Et"},
    {"honeycomb-key",
     "OTEL_HEADERS_TEAM={S}",
     "hc" "aik_tmt01h79h7zzsqhpr0uq66exfloa7kohltjnlr37hpeq96ehe7u1b2snoj"},
    {"openai-session-key",
     "Authorization: Bearer {S}",
     "se" "ss-5B6bZk6P5s55SsM2ajdzAvKZoXCyw18DG5IXXz2C"},
    {"fireworks-api-key",
     "FIREWORKS_API_KEY={S}",
     "fw" "_8TZhOWiy8Fqx2EQaurWzGQUR"},
    {"adafruit-io-key",
     "ADAFRUIT_IO_KEY={S}",
     "ai" "o_d7xlPlUunDgulWO8Tb4iCm0xa5cm"},
    {"astra-db-token",
     "ASTRA_DB_APPLICATION_TOKEN={S}",
     "As" "traCS:xpvraZNqgWUFmaZRwuNiROUG:59e9b810180cb2f19c9b2ae51984a50c9df3f73d1d398bae8f0a820acf27f330"},
    {"intercom-access-token",
     "intercom: {S}",
     "dG" "9rOjPKmYbvC3EAnfhrq6a2vi6LNkwGkfi5C98TkR7vE9gPCjgSzOj1GYs2="},
    {"instagram-access-token",
     "https://graph.instagram.com/me?fields=id&access_token={S}",
     "IG" "QVHcvFD3qc1kTDO51-jPy9X_5advxW1W4ZU7pxqYrS_UixAce_rGA_JhVOz10L8dqQKB8i8r1NL6M-isv1v7E3Et2VBFGSRK1Mb0F5cii0r4rg0jET1k7vUGCD-hplLr5n0g9dMhUVjmhkOtfZJooe-r6tP3ub1XJ0"},
    {"checkout-secret-key",
     "CHECKOUT_SECRET_KEY={S}",
     "sk" "_sbox_6304viu9be4ui4tmvt8cscty3c"},
    {"cerebras-api-key",
     "CEREBRAS_API_KEY={S}",
     "cs" "k-wac9c7bdepzmv6j6vkqut4txxj2i0lfwv05b9lezkik2ulmn"},
    {"vendor-near-token",
     "zendesk {S}",
     "Rv" "8kXq2mTz5LpW9cNb3HsYf6Gd"},
    {"jenkins-api-token",
     "jenkins user token {S}",
     "11" "3e7ddbaff74c777bf5173a05e2b10330"},
    {"ngrok-authtoken",
     "ngrok config add-authtoken {S}",
     "29" "EbAuu4KfHCJNKMQ57soGRlzKZ_wN1zzpNXQ8I5bvkVGFHx4"},
    {"vendor-named-token",
     "Discord client secret: {S}",
     "MY" "YZj9HMMr0BMTj8yXcADuns02vXptVl"},
};
// clang-format on

// The sample's text with `secret` (its own when empty) where its mark stands.
inline std::string expandSample(const FormatSample& s, std::string_view secret = {}) {
  std::string text(s.text);
  const std::size_t at = text.find(kSampleMark);
  if (at != std::string::npos) text.replace(at, kSampleMark.size(), secret.empty() ? s.secret : secret);
  return text;
}

// The sample's secret with its random-looking runs (five letters and digits
// or more, of two kinds at least) drawn anew from `seed`, each character from
// the characters of its kind in the run (so hex stays hex) and the first
// four (or more, where the row needs them) of each run and the row's
// keywords kept (a vendor's prefix such as
// "AKIA"); nullopt unless the
// sample's row finds exactly the new secret where the old one stood, as the
// rest of the text as before.
inline std::optional<std::string> freshSecret(const FormatSample& s, std::uint32_t seed) {
  const auto mix = [](std::uint32_t h) {
    h = (h ^ (h >> 16)) * 0x45d9f3bU;
    h = (h ^ (h >> 16)) * 0x45d9f3bU;
    return h ^ (h >> 16);
  };
  static const std::string kAll[3] = {"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                      "0123456789"};
  const auto kind = [](char c) {
    return c >= 'a' && c <= 'z' ? 0 : c >= 'A' && c <= 'Z' ? 1 : c >= '0' && c <= '9' ? 2 : 3;
  };
  const std::string old(s.secret);
  // The row's keywords where they stand in the secret stay, as prefixes do.
  std::vector<bool> keep(old.size(), false);
  std::string lower = old;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const secrets::Rule& r : secrets::formatRules()) {
    if (r.id != s.rule) continue;
    std::string_view words = r.keywords;
    while (!words.empty()) {
      const std::string_view word = words.substr(0, words.find('|'));
      for (std::size_t at = lower.find(word); !word.empty() && at != std::string::npos;
           at = lower.find(word, at + 1)) {
        std::fill(keep.begin() + static_cast<std::ptrdiff_t>(at),
                  keep.begin() + static_cast<std::ptrdiff_t>(at + word.size()), true);
      }
      words.remove_prefix(std::min(words.size(), word.size() + 1));
    }
  }
  const std::string oldText = expandSample(s);
  const std::size_t at = oldText.find(old);
  // A longer fixed part is kept where the shorter ones do not do.
  for (std::uint32_t attempt = 0; attempt < 12; ++attempt) {
    const std::size_t fixed = std::size_t{4} << (attempt / 3);
    std::uint32_t x = mix(seed * 2654435761U + attempt);
    std::string out = old;
    for (std::size_t i = 0; i < out.size();) {
      std::size_t j = i;
      bool kinds[3] = {false, false, false};
      while (j < out.size() && kind(out[j]) < 3) kinds[kind(out[j++])] = true;
      if (j - i >= 5 && kinds[0] + kinds[1] + kinds[2] >= 2) {
        std::string pools[3];
        for (std::size_t k = i; k < j; ++k) {
          if (!keep[k] && pools[kind(old[k])].find(old[k]) == std::string::npos) pools[kind(old[k])] += old[k];
        }
        // A few characters are a word's, not an alphabet (a password).
        // Hex stays hex.
        for (int c = 0; c < 3; ++c) {
          if (pools[c].size() >= 6) continue;
          const std::string_view hex = c == 0 ? "abcdef" : c == 1 ? "ABCDEF" : "";
          const bool isHex = !hex.empty() && pools[c].find_first_not_of(hex) == std::string::npos;
          pools[c] = isHex ? std::string(hex) : kAll[c];
        }
        for (std::size_t k = i + fixed; k < j; ++k) {
          if (keep[k]) continue;
          x = mix(x + 0x9e3779b9U);
          const std::string& pool = pools[kind(out[k])];
          out[k] = pool[x % pool.size()];
        }
      }
      i = j == i ? i + 1 : j;
    }
    if (out == old) {
      // No run long enough (a password such as "Hx7-qL2!vRm9"): every
      // letter and digit is drawn anew from all of its kind.
      const std::string* pools = kAll;
      for (std::size_t k = 0; k < out.size(); ++k) {
        if (kind(out[k]) == 3 || keep[k]) continue;
        x = mix(x + 0x9e3779b9U);
        const std::string& pool = pools[kind(out[k])];
        out[k] = pool[x % pool.size()];
      }
      if (out == old) continue;
    }
    const std::string text = expandSample(s, out);
    std::vector<std::pair<std::string, std::string>> want, got;
    for (const secrets::Finding& f : secrets::Scanner::shared().find(oldText)) {
      const bool mine = f.Start == at && f.End == at + old.size();
      want.emplace_back(std::string(f.Rule), mine ? out : oldText.substr(f.Start, f.End - f.Start));
    }
    for (const secrets::Finding& f : secrets::Scanner::shared().find(text)) {
      got.emplace_back(std::string(f.Rule), text.substr(f.Start, f.End - f.Start));
    }
    if (got == want) return out;
  }
  return std::nullopt;
}

}  // namespace ostrivel::testing
