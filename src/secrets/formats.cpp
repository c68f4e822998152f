// The vendors' credential formats and the credential files, one row each, as
// the vendors publish their token shapes. A prefixed token is its own proof;
// a format with no prefix of its own counts only after its vendor's name on
// the same line (`near`) and when it looks random.
//
// Conventions of the patterns: a token stands between word boundaries ("\b",
// or a class of the token's own characters on either side where the token
// holds "-", "." or "~"); no pattern runs across a line unless the format
// spans lines (key blocks, .netrc, .pypirc, kubeconfig); lengths are bound
// where the vendor bounds them. Where the match holds more than the secret
// (a URL, a setting name, a guard character), "secret" is the token alone.
//
// Rows are tried in table order and an earlier row keeps the bytes it found:
// key blocks first (their bodies hold base64 runs of every shape), then the
// prefixed tokens, the credential files, JWTs, and last the vendor-name
// formats, whose bare values a prefixed row names better.

#include "secrets/rules.hpp"

namespace ostrivel::secrets {
namespace {

using enum ValueTest;

// The table keeps one row per format, however long its pattern.
// clang-format off
constexpr Rule kFormats[] = {
    // ---- Key material --------------------------------------------------------

    // A Google Cloud service-account key file: the PEM key inside a JSON
    // string, its line ends written as "\n" escapes.
    {"gcp-service-account-key", "private_key",
     R"re(["']private_key["'][ \t]*:[ \t]*["'](?P<secret>-----BEGIN (?:RSA )?PRIVATE KEY-----(?:\\[nr/]|[A-Za-z0-9+/= ])+-----END (?:RSA )?PRIVATE KEY-----))re"},
    // PEM private keys of every label (PKCS#1 RSA, EC, DSA, PKCS#8 plain and
    // ENCRYPTED, OPENSSH), begin line through the nearest end line, with key
    // material between (code that names the two lines holds none). Public
    // keys and certificates are no secrets.
    {"pem-private-key", "private key",
     R"re(-----BEGIN[ A-Z0-9]*PRIVATE KEY-----[\s\S]{0,200}?[A-Za-z0-9+/]{32}[\s\S]*?-----END[ A-Z0-9]*PRIVATE KEY-----)re"},
    {"pgp-private-key-block", "pgp private key block",
     R"re(-----BEGIN PGP PRIVATE KEY BLOCK-----[\s\S]*?-----END PGP PRIVATE KEY BLOCK-----)re"},
    // PuTTY's .ppk: the header line through the MAC that ends the private
    // lines (version 1 files ended with a hash).
    {"putty-private-key", "putty-user-key-file-",
     R"re(\bPuTTY-User-Key-File-[1-3]:[\s\S]*?\nPrivate-(?:MAC|Hash):[ \t]*[0-9a-fA-F]{20,})re"},
    {"openvpn-static-key", "openvpn static key",
     R"re(-----BEGIN OpenVPN Static key V1-----[\s\S]*?-----END OpenVPN Static key V1-----)re"},
    // age: "AGE-SECRET-KEY-1" and 58 characters of upper-case bech32.
    {"age-secret-key", "age-secret-key-1",
     R"re((?:^|[^A-Za-z0-9_-]|\\[nrt])(?P<secret>AGE-SECRET-KEY-1[QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L]{58})\b)re"},
    // WireGuard: a Curve25519 key, 32 bytes in base64 (43 characters and
    // "="; the last character before "=" carries 4 bits only).
    {"wireguard-private-key", "privatekey|presharedkey",
     R"re((?m)^[ \t]*(?:PrivateKey|PresharedKey)[ \t]*=[ \t]*(?P<secret>[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]=))re"},

    // BIP32 extended private keys of a wallet (main and test networks).
    {"bip32-extended-private-key", "xprv|tprv", R"re(\b[xt]prv[1-9A-HJ-NP-Za-km-z]{100,112}\b)re"},
    // minisign and signify secret keys: the comment line, then the key in
    // base64 ("RW" and the algorithm).
    {"minisign-secret-key", "untrusted comment:",
     R"re(untrusted comment:[^\r\n]*secret key[ \t]*\r?\n(?P<secret>RW[A-Za-z0-9+/]{80,}={0,2}))re"},

    // ---- Amazon Web Services -------------------------------------------------

    // Access key ids: long-term (AKIA), temporary (ASIA), STS service bearer
    // (ABIA), context-specific (ACCA), and the early A3T ids; the unique ids
    // of IAM users, groups, roles, instance profiles and policies go with
    // them, as the common scanners report those too.
    {"aws-access-key-id", "akia|asia|abia|acca|a3t|agpa|aida|aroa|aipa|anpa|anva",
     R"re(\b(?:AKIA|ASIA|ABIA|ACCA|AGPA|AIDA|AROA|AIPA|ANPA|ANVA|A3T[A-Z0-9])[A-Z0-9]{16}\b)re"},
    // The 40-character secret access key after its name: a setting, the
    // JSON of `aws iam create-access-key`, `aws configure`'s prompt
    // ("AWS Secret Access Key [None]: ..."). The name or the key id is the
    // proof; the value is base64 and may well start with "/".
    {"aws-secret-access-key",
     "secret_access_key|secretaccesskey|secret access key|secret-access-key|aws_secret_key|"
     "aws-secret-key",
     R"re((?i:(?:aws[_ .-]?)?secret[_ .-]?access[_ .-]?key|aws[_ .-]?secret[_ .-]?key)["']?(?:[ \t]*\[[^\]\r\n]{0,40}\])?[ \t]*(?:=>|:=|[:=])?[ \t]*["']?(?P<secret>[A-Za-z0-9/+]{40})(?:[^A-Za-z0-9/+=]|$))re"},
    // The same secret beside its key id: on the id's line after a separator
    // ("AKIA... wJal...", a CSV of both), or on the next line.
    // The key id may have been redacted already by a caller's own rule.
    {"aws-secret-after-key-id", "akia|asia|abia|acca|a3t|<redacted",
     R"re((?:\b(?:AKIA|ASIA|ABIA|ACCA|A3T[A-Z0-9])[A-Z0-9]{16}\b|<REDACTED(?:_AWS_KEY)?>)(?:[^\r\n]{0,40}?[ \t,;:|=/"']|[^\r\n]{0,40}?\r?\n(?:[^\r\n]{0,80}?[ \t,;:|=/"'])?)(?P<secret>[A-Za-z0-9/+]{40})(?:[^A-Za-z0-9/+=]|$))re"},
    // Session tokens: base64 of a serialised structure whose first bytes are
    // fixed ("\x21\x0a\x09origin_ec...", older "\x17\x0a\x06\x65r/aws...").
    {"aws-session-token", "iqojb3jpz2lux2vj|fwogzxivyxdz|fqogzxivyxdz",
     R"re(\b(?:IQoJb3JpZ2luX2Vj|FwoGZXIvYXdz|FQoGZXIvYXdz)[A-Za-z0-9/+]{100,}={0,2})re"},
    {"aws-session-token-setting",
     "aws_session_token|aws-session-token|aws session token|awssessiontoken|aws_security_token|"
     "sessiontoken",
     R"re((?:(?i:aws[_ .-]?(?:session|security)[_ .-]?token)|SessionToken)["']?[ \t]*(?:=>|:=|[:=])[ \t]*["']?(?P<secret>[A-Za-z0-9/+]{100,}={0,2}))re"},
    // Alibaba Cloud AccessKey ids.
    {"alibaba-access-key-id", "ltai", R"re(\bLTAI[A-Za-z0-9]{12,20}\b)re"},

    // ---- Google --------------------------------------------------------------

    {"gcp-oauth-client-secret", "gocspx-", R"re(\bGOCSPX-[A-Za-z0-9_-]{28})re"},
    // API keys: "AIza" and 35 characters.
    {"google-api-key", "aiza", R"re(\bAIza[0-9A-Za-z_-]{35})re"},
    {"google-oauth-access-token", "ya29.", R"re(\bya29\.[0-9A-Za-z_-]{30,})re"},
    {"google-oauth-refresh-token", "1//0", R"re(\b1//0[0-9A-Za-z_-]{40,})re"},
    // Firebase Cloud Messaging legacy server keys.
    {"firebase-fcm-server-key", ":apa91b",
     R"re(\bAAAA[A-Za-z0-9_-]{7}:APA91b[A-Za-z0-9_-]{130,140})re"},

    // ---- Microsoft Azure -----------------------------------------------------

    // Storage account keys: 64 bytes in base64, in a connection string.
    {"azure-storage-account-key", "accountkey",
     R"re((?i:AccountKey)["']?[ \t]*[=:][ \t]*["']?(?P<secret>[A-Za-z0-9+/]{86}==))re"},
    // Service Bus, Event Hubs, IoT Hub: "SharedAccessKey=" and 32 bytes.
    {"azure-shared-access-key", "sharedaccesskey",
     R"re((?i:SharedAccessKey)[ \t]*=[ \t]*(?P<secret>[A-Za-z0-9+/]{42,86}={0,2}))re"},
    // A shared access signature: "sig=" in a query that names the service
    // version ("sv=2022-11-02").
    {"azure-sas-signature", "sig=",
     R"re(\bsv=20[0-9]{2}-[0-9]{2}-[0-9]{2}[^\s"'<>#]*?[&;]sig=(?P<secret>[A-Za-z0-9%+/_-]{30,120}={0,2}))re"},
    // Entra ID (Azure AD) client secrets: three characters, a digit, "Q~",
    // and 31 to 34 more.
    {"azure-ad-client-secret", "q~",
     R"re((?:^|[^A-Za-z0-9_~.-])(?P<secret>[A-Za-z0-9_~.-]{3}[0-9]Q~[A-Za-z0-9_~.-]{31,34})\.?(?:[^A-Za-z0-9_~.-]|$))re"},
    // Logic Apps and Power Automate workflow URLs sign the call in "sig=".
    {"azure-logic-app-url", "logic.azure.com",
     R"re(\.logic\.azure\.com(?::443)?/workflows/[0-9a-f]{32}/triggers/[^\s"'<>]*?[?&]sig=(?P<secret>[A-Za-z0-9_-]{43}))re"},

    // ---- Source hosts --------------------------------------------------------

    // GitHub: fine-grained PATs ("github_pat_", 22 and 59 characters), and
    // the classic tokens, a prefix per kind and 36 characters or more.
    {"github-fine-grained-pat", "github_pat_", R"re(\bgithub_pat_[A-Za-z0-9_]{60,255}\b)re"},
    {"github-pat", "ghp_", R"re(\bghp_[A-Za-z0-9]{36,251}\b)re"},
    {"github-oauth-token", "gho_", R"re(\bgho_[A-Za-z0-9]{36,251}\b)re"},
    {"github-user-token", "ghu_", R"re(\bghu_[A-Za-z0-9]{36,251}\b)re"},
    {"github-app-token", "ghs_", R"re(\bghs_[A-Za-z0-9]{36,251}\b)re"},
    {"github-refresh-token", "ghr_", R"re(\bghr_[A-Za-z0-9]{36,251}\b)re"},
    // GitLab: a prefix per kind, then 20 characters or more; the routable
    // tokens go on with ".01." and a 9-character checksum.
    {"gitlab-pat", "glpat-",
     R"re(\bglpat-[0-9A-Za-z_-]{20,300}(?:\.[0-9a-z]{2}\.?[0-9a-z]{7,9})?)re"},
    {"gitlab-oauth-app-secret", "gloas-", R"re(\bgloas-[0-9A-Za-z_-]{20,80})re"},
    {"gitlab-deploy-token", "gldt-",
     R"re(\bgldt-[0-9A-Za-z_-]{20,64}(?:\.[0-9a-z]{2}\.[0-9a-z]{9})?)re"},
    {"gitlab-runner-token", "glrt-",
     R"re(\bglrt-[0-9A-Za-z_-]{20,300}(?:\.[0-9a-z]{2}\.?[0-9a-z]{7,9})?)re"},
    {"gitlab-runner-registration-token", "gr1348941", R"re(\bGR1348941[0-9A-Za-z_-]{20,})re"},
    {"gitlab-pipeline-trigger-token", "glptt-", R"re(\bglptt-[0-9A-Za-z_-]{20,64})re"},
    {"gitlab-scim-token", "glsoat-", R"re(\bglsoat-[0-9A-Za-z_-]{20,64})re"},
    {"gitlab-ci-job-token", "glcbt-", R"re(\bglcbt-(?:[0-9A-Za-z]{1,5}_)?[0-9A-Za-z_-]{20,64})re"},
    {"gitlab-incoming-mail-token", "glimt-", R"re(\bglimt-[0-9A-Za-z_-]{25,64})re"},
    {"gitlab-agent-token", "glagent-", R"re(\bglagent-[0-9A-Za-z_-]{50,64})re"},
    {"gitlab-feed-token", "glft-", R"re(\bglft-[0-9A-Za-z_-]{20,64})re"},
    {"gitlab-feature-flags-token", "glffct-", R"re(\bglffct-[0-9A-Za-z_-]{20,64})re"},
    // Bitbucket app passwords ("ATBB") and repository or workspace access
    // tokens; Atlassian API tokens ("ATATT3", a checksum after "=").
    {"bitbucket-app-password", "atbb", R"re(\bATBB[A-Za-z0-9_=.-]{28,64})re"},
    {"bitbucket-access-token", "atctt3xffgn0", R"re(\bATCTT3xFfGN0[A-Za-z0-9_=-]{50,300})re"},
    {"atlassian-api-token", "atatt3", R"re(\bATATT3[A-Za-z0-9_=-]{50,300})re"},

    // ---- Package registries --------------------------------------------------

    {"npm-token", "npm_", R"re(\bnpm_[A-Za-z0-9_]{36}\b)re"},
    // PyPI API tokens are macaroons; their base64 starts with the location
    // "pypi.org" (or "test.pypi.org").
    {"pypi-token", "pypi-ag",
     R"re(\bpypi-AgE(?:IcHlwaS5vcmc|NdGVzdC5weXBpLm9yZw)[A-Za-z0-9_-]{50,})re"},
    {"dockerhub-token", "dckr_pat_|dckr_oat_", R"re(\bdckr_(?:pat|oat)_[A-Za-z0-9_-]{27,})re"},
    {"rubygems-api-key", "rubygems_", R"re(\brubygems_[0-9a-f]{48}\b)re"},
    // NuGet: "oy2" and 43 lower-case characters.
    {"nuget-api-key", "oy2", R"re(\boy2[a-z0-9]{43}\b)re", kRandom},
    // crates.io: "cio" and 32 characters.
    {"crates-io-token", "cio", R"re(\bcio[A-Za-z0-9]{32}\b)re", kRandom},
    // JFrog Artifactory API keys ("AKCp") and reference tokens (base64 of
    // "reftkn").
    {"artifactory-api-key", "akcp", R"re(\bAKCp[A-Za-z0-9]{69}\b)re"},
    {"artifactory-reference-token", "cmvmdgtu", R"re(\bcmVmdGtu[A-Za-z0-9]{56}\b)re"},
    {"clojars-token", "clojars_", R"re(\bCLOJARS_[a-z0-9]{60}\b)re"},

    // ---- AI providers --------------------------------------------------------

    // Anthropic: API, admin and OAuth keys carry their kind and a version.
    {"anthropic-api-key", "sk-ant-api", R"re(\bsk-ant-api[0-9]{2}-[A-Za-z0-9_-]{80,120})re"},
    {"anthropic-admin-key", "sk-ant-admin", R"re(\bsk-ant-admin[0-9]{2}-[A-Za-z0-9_-]{80,120})re"},
    {"anthropic-oauth-token", "sk-ant-oat|sk-ant-ort",
     R"re(\bsk-ant-o(?:at|rt)[0-9]{2}-[A-Za-z0-9_-]{80,120})re"},
    {"anthropic-key", "sk-ant-", R"re(\bsk-ant-[A-Za-z0-9_-]{32,200})re", kRandom},
    // OpenAI: project, service-account and admin keys; the legacy keys hold
    // "T3BlbkFJ" (base64 of "OpenAI") in the middle. Plain "sk-" keys come
    // last in the table.
    {"openai-project-key", "sk-proj-", R"re(\bsk-proj-[A-Za-z0-9_-]{40,250})re"},
    {"openai-service-account-key", "sk-svcacct-", R"re(\bsk-svcacct-[A-Za-z0-9_-]{40,250})re"},
    {"openai-admin-key", "sk-admin-", R"re(\bsk-admin-[A-Za-z0-9_-]{40,250})re"},
    {"openai-legacy-key", "t3blbkfj", R"re(\bsk-[A-Za-z0-9]{20}T3BlbkFJ[A-Za-z0-9]{20}\b)re"},
    {"openrouter-api-key", "sk-or-v1-", R"re(\bsk-or-v1-[0-9a-f]{64}\b)re"},
    {"langfuse-secret-key", "sk-lf-",
     R"re(\bsk-lf-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)re"},
    {"groq-api-key", "gsk_", R"re(\bgsk_[A-Za-z0-9]{52}\b)re"},
    {"huggingface-token", "hf_", R"re(\bhf_[A-Za-z0-9]{34,40}\b)re"},
    {"huggingface-org-token", "api_org_", R"re(\bapi_org_[A-Za-z0-9]{34}\b)re"},
    {"replicate-api-token", "r8_", R"re(\br8_[A-Za-z0-9]{37}\b)re"},
    {"perplexity-api-key", "pplx-", R"re(\bpplx-[A-Za-z0-9]{48}\b)re"},
    {"xai-api-key", "xai-", R"re(\bxai-[A-Za-z0-9]{80}\b)re"},
    {"nvidia-api-key", "nvapi-", R"re(\bnvapi-[A-Za-z0-9_-]{64})re"},
    {"langsmith-api-key", "lsv2_", R"re(\blsv2_(?:pt|sk)_[0-9a-f]{32}_[0-9a-f]{10}\b)re"},
    {"pinecone-api-key", "pcsk_", R"re(\bpcsk_[A-Za-z0-9]{4,8}_[A-Za-z0-9]{50,80}\b)re"},
    {"tavily-api-key", "tvly-", R"re(\btvly-(?:dev-|prod-)?[A-Za-z0-9]{32}\b)re"},
    {"firecrawl-api-key", "fc-", R"re(\bfc-[0-9a-f]{32}\b)re", kRandom},
    {"e2b-api-key", "e2b_", R"re(\be2b_[0-9a-f]{40}\b)re"},
    {"apify-api-token", "apify_api_", R"re(\bapify_api_[A-Za-z0-9]{36}\b)re"},

    // ---- Payments and commerce -----------------------------------------------

    // Stripe secret and restricted keys, live and test, and webhook signing
    // secrets. Publishable keys ("pk_") are public.
    {"stripe-secret-key", "sk_live_|sk_prod_", R"re(\bsk_(?:live|prod)_[A-Za-z0-9]{24,247}\b)re"},
    {"stripe-restricted-key", "rk_live_|rk_prod_",
     R"re(\brk_(?:live|prod)_[A-Za-z0-9]{24,247}\b)re"},
    {"stripe-test-key", "sk_test_|rk_test_", R"re(\b[sr]k_test_[A-Za-z0-9]{24,247}\b)re"},
    {"stripe-webhook-secret", "whsec_", R"re(\bwhsec_[A-Za-z0-9]{32,}\b)re"},
    // Square production access tokens are "EAAA" and 60 characters (before
    // Facebook's longer "EAA" tokens); older ones "sq0atp-".
    {"square-access-token", "eaaa|sq0atp-",
     R"re((?:^|[^A-Za-z0-9_-])(?P<secret>EAAA[A-Za-z0-9_-]{60}|sq0atp-[A-Za-z0-9_-]{22})(?:[^A-Za-z0-9_-]|$))re"},
    {"square-oauth-secret", "sq0csp-", R"re(\bsq0csp-[A-Za-z0-9_-]{43})re"},
    // PayPal through Braintree: "access_token$production$<merchant>$<hex>".
    {"braintree-access-token", "access_token$production$|access_token$sandbox$",
     R"re(\baccess_token\$(?:production|sandbox)\$[0-9a-z]{16}\$[0-9a-f]{32}\b)re"},
    // Shopify admin API tokens, shared secrets, custom and private app tokens.
    {"shopify-access-token", "shpat_", R"re(\bshpat_[A-Za-z0-9]{32,64}\b)re"},
    {"shopify-shared-secret", "shpss_", R"re(\bshpss_[A-Za-z0-9]{32,64}\b)re"},
    {"shopify-custom-app-token", "shpca_", R"re(\bshpca_[A-Za-z0-9]{32,64}\b)re"},
    {"shopify-private-app-token", "shppa_", R"re(\bshppa_[A-Za-z0-9]{32,64}\b)re"},
    {"plaid-access-token", "access-sandbox-|access-development-|access-production-",
     R"re(\baccess-(?:sandbox|development|production)-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)re"},
    {"flutterwave-secret-key", "flwseck", R"re(\bFLWSECK(?:_TEST)?-[0-9a-fA-F]{32}-X\b)re"},
    {"shippo-api-token", "shippo_", R"re(\bshippo_(?:live|test)_[0-9a-f]{40}\b)re"},
    {"easypost-api-key", "ezak|eztk", R"re(\bEZ[AT]K[0-9a-zA-Z]{54}\b)re"},
    {"facebook-access-token", "eaa", R"re(\bEAA[A-Za-z0-9]{90,})re", kRandom},
    // Twitter / X app bearer tokens: twenty-odd "A"s, then URL-encoded
    // base64. Inside a longer base64 run (image data) they are not tokens.
    {"twitter-bearer-token", "aaaaaaaaaaaaaaaaaaaa",
     R"re((?:^|[^A-Za-z0-9+/])(?P<secret>A{20}[A-Za-z0-9%]{50,200})(?:[^A-Za-z0-9+/=%]|$))re",
     kRandom},
    // Mapbox secret tokens ("pk." tokens are public).
    {"mapbox-secret-token", "sk.eyj", R"re(\bsk\.eyJ[A-Za-z0-9_-]{20,}\.[A-Za-z0-9_-]{20,})re"},

    // ---- Messaging -----------------------------------------------------------

    // Slack incoming webhooks and workflow triggers: the path after the
    // kind is the secret.
    {"slack-webhook-url", "hooks.slack.com",
     R"re(\bhooks\.slack\.com/(?:services|workflows|triggers)/(?P<secret>(?:[A-Za-z0-9_-]+/){1,3}[A-Za-z0-9_-]{16,}))re"},
    // Slack tokens: "xox" and a letter for the kind, then numeric ids and a
    // random tail; configuration tokens ("xoxe.xoxp-1-..."), app-level
    // tokens ("xapp-1-..."), and the browser session's token and cookie.
    {"slack-config-token", "xoxe", R"re(\bxoxe(?:\.xox[bp])?-[0-9]-[A-Za-z0-9]{100,})re"},
    {"slack-bot-token", "xoxb-", R"re(\bxoxb-[0-9]{8,14}-(?:[0-9]{8,14}-)?[A-Za-z0-9]{20,40}\b)re"},
    {"slack-user-token", "xoxp-",
     R"re(\bxoxp-[0-9]{8,14}(?:-[0-9]{8,14}){0,3}-[A-Za-z0-9]{20,64}\b)re"},
    {"slack-workspace-token", "xoxa-|xoxr-", R"re(\bxox[ar]-(?:[0-9]+-){1,4}[A-Za-z0-9]{16,}\b)re"},
    {"slack-legacy-token", "xoxo-|xoxs-",
     R"re(\bxox[os]-[0-9]+-[0-9]+-[0-9]+-[0-9a-fA-F]{16,}\b)re"},
    {"slack-session-token", "xoxc-",
     R"re(\bxoxc-[0-9]{8,14}(?:-[0-9]{8,14}){1,3}-[0-9A-Za-z]{32,64}\b)re"},
    {"slack-session-cookie", "xoxd-", R"re(\bxoxd-[A-Za-z0-9%/+=_-]{40,})re"},
    {"slack-app-token", "xapp-",
     R"re(\bxapp-[0-9]-[A-Z0-9]{2,12}-(?:[0-9]{6,14}-)?[A-Za-z0-9]{20,}\b)re"},
    // Discord webhooks: the channel's id stays, the token after it is the
    // secret.
    {"discord-webhook-url", "discord.com/api|discordapp.com/api",
     R"re(\bdiscord(?:app)?\.com/api/(?:v[0-9]+/)?webhooks/[0-9]{17,20}/(?P<secret>[A-Za-z0-9_-]{60,72}))re"},
    // Discord bot tokens: the bot's id in base64 (the digits of a snowflake
    // id: "MT", "Mj", "Nz", "OD", ...), a timestamp and an HMAC, joined by
    // dots. The structure is proof enough without the vendor's name.
    {"discord-bot-token", ".",
     R"re((?:^|[^A-Za-z0-9_.-])(?P<secret>(?:M[TDjz]|N[DTjz]|O[DT])[A-Za-z0-9_-]{22,26}\.[A-Za-z0-9_-]{6}\.[A-Za-z0-9_-]{27,40})(?:[^A-Za-z0-9_.-]|$))re",
     kRandom, false, Gate::kLongRunBefore},
    // Telegram bot tokens: the bot's id, ":", and 35 characters from "AA".
    {"telegram-bot-token-url", "api.telegram.org",
     R"re(\bapi\.telegram\.org/(?:file/)?bot(?P<secret>[0-9]{5,12}:[A-Za-z0-9_-]{35}))re"},
    {"telegram-bot-token", ":aa",
     R"re((?:^|[^A-Za-z0-9_:-])(?P<secret>[0-9]{8,12}:AA[A-Za-z0-9_-]{33})(?:[^A-Za-z0-9_-]|$))re"},
    // Twilio API key SIDs ("SK" and 32 hexadecimal digits); account SIDs
    // ("AC") are ids.
    {"twilio-api-key", "sk", R"re(\bSK[0-9a-fA-F]{32}\b)re"},
    // SendGrid: "SG.", the key id, ".", the secret.
    {"sendgrid-api-key", "sg.", R"re(\bSG\.[A-Za-z0-9_-]{16,128}\.[A-Za-z0-9_-]{16,128})re"},
    // Mailgun's "key-" and 32 hexadecimal digits; never the tail of a longer
    // name ("cache-key-<md5>").
    {"mailgun-api-key", "key-", R"re((?:^|[^A-Za-z0-9_./-])(?P<secret>key-[0-9a-f]{32})\b)re"},
    // Mailchimp: 32 hexadecimal digits and the data centre ("-us21").
    {"mailchimp-api-key", "-us", R"re(\b[0-9a-f]{32}-us[0-9]{1,2}\b)re"},
    {"mailersend-api-token", "mlsn.", R"re(\bmlsn\.[0-9a-f]{64}\b)re"},
    {"resend-api-key", "re_", R"re(\bre_[A-Za-z0-9]{8}_[A-Za-z0-9]{24}\b)re", kRandom},
    // Microsoft Teams incoming webhooks: tenant and group ids, the hook's
    // id and its signature after the host.
    {"teams-webhook-url", "webhook.office.com|outlook.office.com|outlook.office365.com",
     R"re(\b(?:[a-z0-9-]+\.webhook|outlook)\.office(?:365)?\.com/webhook(?:b2)?/(?P<secret>[0-9a-f-]{36}@[0-9a-f-]{36}/IncomingWebhook/[0-9A-Za-z]{32}/[0-9a-f-]{36}(?:/[A-Za-z0-9_-]{20,})?))re"},

    // ---- Infrastructure and observability ------------------------------------

    // HashiCorp Vault service and batch tokens (the legacy "s." tokens come
    // with the vendor-name rows).
    {"vault-service-token", "hvs.", R"re(\bhvs\.[A-Za-z0-9_-]{24,})re"},
    {"vault-batch-token", "hvb.", R"re(\bhvb\.[A-Za-z0-9_-]{24,})re"},
    // Terraform Cloud / Enterprise: 14 characters, ".atlasv1.", 60 to 70.
    {"terraform-cloud-token", ".atlasv1.",
     R"re(\b[A-Za-z0-9]{14}\.atlasv1\.[A-Za-z0-9_=-]{60,70})re"},
    // DigitalOcean personal access, OAuth and refresh tokens.
    {"digitalocean-pat", "dop_v1_", R"re(\bdop_v1_[a-f0-9]{64}\b)re"},
    {"digitalocean-oauth-token", "doo_v1_", R"re(\bdoo_v1_[a-f0-9]{64}\b)re"},
    {"digitalocean-refresh-token", "dor_v1_", R"re(\bdor_v1_[a-f0-9]{64}\b)re"},
    {"heroku-platform-key", "hrku-", R"re(\bHRKU-[A-Za-z0-9_-]{58,64})re"},
    // Cloudflare Origin CA keys.
    {"cloudflare-origin-ca-key", "v1.0-", R"re(\bv1\.0-[0-9a-f]{24}-[0-9a-f]{146}\b)re"},
    // New Relic user, REST and Insights keys; license keys end in "NRAL".
    {"newrelic-user-api-key", "nrak-|nraa-", R"re(\bNRA[AK]-[A-Z0-9]{27}\b)re"},
    {"newrelic-rest-api-key", "nrra-", R"re(\bNRRA-[a-f0-9]{42}\b)re"},
    {"newrelic-insights-key", "nrii-|nriq-", R"re(\bNRI[IQ]-[A-Za-z0-9_-]{32})re"},
    {"newrelic-license-key", "nral", R"re(\b(?:eu01xx[0-9a-f]{30}|[0-9a-f]{36})NRAL\b)re"},
    // Grafana service-account tokens (a checksum after "_") and Grafana
    // Cloud access policy tokens (base64 of JSON).
    {"grafana-service-account-token", "glsa_", R"re(\bglsa_[A-Za-z0-9]{32}_[A-Fa-f0-9]{8}\b)re"},
    {"grafana-cloud-token", "glc_", R"re(\bglc_[A-Za-z0-9+/]{32,400}={0,2})re"},
    // Sentry organisation tokens (base64 of JSON and a signature) and user
    // tokens.
    {"sentry-org-token", "sntrys_", R"re(\bsntrys_eyJ[A-Za-z0-9+/=_-]{60,})re"},
    {"sentry-user-token", "sntryu_", R"re(\bsntryu_[0-9a-f]{64}\b)re"},
    {"dynatrace-token", "dt0c01.", R"re(\bdt0c01\.[A-Z0-9]{24}\.[A-Z0-9]{64}\b)re"},
    // Tailscale: "tskey-", the kind, the key's id, the secret.
    {"tailscale-key", "tskey-",
     R"re(\btskey-[a-z0-9]{2,20}-[A-Za-z0-9_]{6,40}-[A-Za-z0-9_]{16,60}\b)re"},
    // Doppler: personal, service (with the config's slug), service account,
    // CLI, SCIM and audit tokens.
    {"doppler-token", "dp.pt.|dp.st.|dp.sa.|dp.ct.|dp.scim.|dp.audit.",
     R"re(\bdp\.(?:pt|st|sa|ct|scim|audit)\.(?:[a-z0-9_-]{1,60}\.)?[A-Za-z0-9]{40,44}\b)re"},
    {"pulumi-access-token", "pul-", R"re(\bpul-[a-f0-9]{40}\b)re"},
    // Fly.io OAuth tokens and macaroons ("FlyV1 fm2_...", comma-joined).
    {"flyio-access-token", "fo1_", R"re(\bfo1_[A-Za-z0-9_-]{43})re"},
    {"flyio-macaroon", "flyv1",
     R"re(\bFlyV1[ \t]+(?P<secret>fm[12][a-z]?_[A-Za-z0-9+/=,_-]{50,}))re"},
    {"netlify-pat", "nfp_", R"re(\bnfp_[A-Za-z0-9]{36,40}\b)re"},
    {"linear-api-key", "lin_api_|lin_oauth_", R"re(\blin_(?:api|oauth)_[A-Za-z0-9_]{32,128}\b)re"},
    // Notion internal integration tokens ("secret_" and 43) and the newer
    // "ntn_" tokens.
    {"notion-integration-token", "secret_", R"re(\bsecret_[A-Za-z0-9]{43}\b)re", kRandom},
    {"notion-token", "ntn_", R"re(\bntn_[0-9]{11}[A-Za-z0-9]{35}\b)re"},
    {"postman-api-key", "pmak-", R"re(\bPMAK-[a-f0-9]{24}-[a-f0-9]{34}\b)re"},
    // Airtable personal access tokens: "pat", the id, ".", 64 hex digits.
    {"airtable-pat", "pat", R"re(\bpat[A-Za-z0-9]{14}\.[a-f0-9]{64}\b)re", kFormat, false,
     Gate::kAlnumAfter},
    // Asana: a version digit, "/", the user's (and app's) ids, ":", secret.
    {"asana-pat", "0/|1/|2/",
     R"re((?:^|[^A-Za-z0-9/])(?P<secret>[0-2]/[0-9]{10,20}(?:/[0-9]{10,20})?:[A-Za-z0-9]{32})\b)re"},
    {"figma-pat", "figd_", R"re(\bfigd_[A-Za-z0-9_-]{40,200})re"},
    // 1Password service-account tokens (base64 of JSON) and account Secret
    // Keys ("A3-" and groups of capitals and digits).
    {"onepassword-service-account-token", "ops_", R"re(\bops_eyJ[A-Za-z0-9+/=_-]{50,})re"},
    {"onepassword-secret-key", "a3-",
     R"re(\bA3-[A-Z0-9]{6}-(?:[A-Z0-9]{11}|[A-Z0-9]{6}-[A-Z0-9]{5})-[A-Z0-9]{5}-[A-Z0-9]{5}-[A-Z0-9]{5}\b)re"},
    {"databricks-token", "dapi", R"re(\bdapi[0-9a-f]{32}(?:-[0-9])?\b)re"},
    {"supabase-access-token", "sbp_", R"re(\bsbp_[0-9a-f]{40}\b)re"},
    {"supabase-secret-key", "sb_secret_", R"re(\bsb_secret_[A-Za-z0-9_-]{20,})re"},
    {"planetscale-token", "pscale_tkn_|pscale_oauth_",
     R"re(\bpscale_(?:tkn|oauth)_[A-Za-z0-9_.=-]{32,64})re"},
    {"planetscale-password", "pscale_pw_", R"re(\bpscale_pw_[A-Za-z0-9_.=-]{32,64})re"},
    {"contentful-pat", "cfpat-", R"re(\bCFPAT-[A-Za-z0-9_-]{43})re"},
    {"prefect-api-key", "pnu_", R"re(\bpnu_[A-Za-z0-9]{36}\b)re"},
    {"render-api-key", "rnd_", R"re(\brnd_[A-Za-z0-9]{32}\b)re"},
    {"circleci-pat", "ccipat_", R"re(\bCCIPAT_[A-Za-z0-9]{22}_[a-f0-9]{40}\b)re"},
    {"buildkite-token", "bkua_", R"re(\bbkua_[a-f0-9]{40}\b)re"},
    // SonarQube / SonarCloud project, global analysis and user tokens.
    {"sonar-token", "sqp_|sqa_|squ_", R"re(\bsq[pau]_[a-f0-9]{40}\b)re"},
    {"posthog-personal-key", "phx_", R"re(\bphx_[A-Za-z0-9]{43}\b)re"},
    {"hubspot-private-app-token", "pat-na|pat-eu",
     R"re(\bpat-(?:na|eu)[0-9]-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)re"},
    // Zapier's MCP server URLs carry the key in the path.
    {"zapier-mcp-url", "zapier.com",
     R"re(\b(?:mcp|actions)\.zapier\.com/(?:api/mcp/[as]/|mcp/)(?P<secret>[A-Za-z0-9_=-]{20,}))re",
     kRandom},

    // ---- More vendors with a shape of their own ------------------------------

    // Brevo (Sendinblue) API and SMTP keys: 64 hex digits and a 16-character
    // checksum.
    {"brevo-api-key", "xkeysib-|xsmtpsib-",
     R"re(\bx(?:keysib|smtpsib)-[a-f0-9]{64}-[A-Za-z0-9]{16}\b)re"},
    // Yandex Cloud: API keys ("AQVN"), IAM tokens ("t1." and two parts).
    {"yandex-api-key", "aqvn",
     R"re((?:^|[^A-Za-z0-9_+/=-])(?P<secret>AQVN[A-Za-z0-9_-]{35,38})(?:[^A-Za-z0-9_+/=-]|$))re",
     kRandom},
    {"yandex-iam-token", "t1.", R"re(\bt1\.[A-Za-z0-9_-]{20,}={0,2}\.[A-Za-z0-9_-]{86}={0,2})re"},
    // Sourcegraph access tokens (with or without the instance's id) and
    // Sourcegraph Cody gateway keys.
    {"sourcegraph-token", "sgp_|slk_",
     R"re(\b(?:sgp_(?:[a-fA-F0-9]{16}_|local_)?[a-fA-F0-9]{40}|slk_[a-fA-F0-9]{64})\b)re"},
    {"typeform-token", "tfp_", R"re(\btfp_[A-Za-z0-9_.=-]{59})re", kRandom},
    // Trello user tokens: "ATTA" and 64 hex digits with a checksum.
    {"trello-token", "atta", R"re(\bATTA[A-Fa-f0-9]{56,72}\b)re", kRandom},
    {"readme-api-key", "rdme_", R"re(\brdme_[a-z0-9]{70}\b)re"},
    {"vercel-access-token", "vcp_|vci_|vca_|vcr_|vck_", R"re(\bvc[pcirk]_[A-Za-z0-9]{20,60}\b)re",
     kRandom},
    // Cloudflare's scannable API tokens and keys: a kind, 40 characters and
    // an 8-digit hexadecimal checksum.
    {"cloudflare-scannable-token", "cfk_|cfut_|cfat_",
     R"re(\b(?:cfk|cfut|cfat)_[A-Za-z0-9]{48}\b)re"},
    {"vault-recovery-token", "hvr.", R"re(\bhvr\.[A-Za-z0-9_-]{24,})re"},
    // GitHub App installation tokens as JWTs: "ghs_", the installation's id,
    // and a signed token.
    {"github-app-installation-token", "ghs_",
     R"re(\bghs_[0-9]{1,20}_[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,})re"},
    {"adobe-client-secret", "p8e-", R"re(\bp8e-[A-Za-z0-9]{32}\b)re", kRandom},
    {"clickhouse-cloud-secret", "4b1d", R"re(\b4b1d[A-Za-z0-9]{38}\b)re", kRandom},
    {"defined-networking-key", "dnkey-", R"re(\bdnkey-[A-Za-z0-9=_-]{26}-[A-Za-z0-9=_-]{52})re"},
    {"duffel-token", "duffel_test_|duffel_live_",
     R"re(\bduffel_(?:test|live)_[A-Za-z0-9_=-]{43})re"},
    {"frameio-token", "fio-u-", R"re(\bfio-u-[A-Za-z0-9_=-]{64})re"},
    // Harness personal and service-account tokens.
    {"harness-token", "pat.|sat.",
     R"re(\b(?:pat|sat)\.[A-Za-z0-9_-]{22}\.[A-Za-z0-9]{24}\.[A-Za-z0-9]{20}\b)re"},
    {"infracost-api-key", "ico-", R"re(\bico-[A-Za-z0-9]{32}\b)re", kRandom},
    {"intra42-client-secret", "s-s4t2ud-|s-s4t2af-", R"re(\bs-s4t2(?:ud|af)-[a-f0-9]{64}\b)re"},
    {"openshift-token", "sha256~", R"re(\bsha256~[A-Za-z0-9_-]{43})re"},
    {"scalingo-token", "tk-us-", R"re(\btk-us-[A-Za-z0-9_-]{48})re"},
    {"settlemint-token", "sm_pat_|sm_aat_|sm_sat_", R"re(\bsm_(?:pat|aat|sat)_[A-Za-z0-9]{16}\b)re",
     kRandom},
    {"maxmind-license-key", "_mmk", R"re(\b[A-Za-z0-9]{6}_[A-Za-z0-9]{29}_mmk\b)re"},
    {"octopus-deploy-api-key", "api-", R"re(\bAPI-[A-Z0-9]{26}\b)re", kRandom},
    {"ubidots-token", "bbff-", R"re(\bBBFF-[A-Za-z0-9]{30}\b)re", kRandom},
    {"authress-key", "authress_|scauth_|sc_|ext_",
     R"re(\b(?:sc|ext|scauth|authress)_[a-z0-9]{5,30}\.[a-z0-9]{4,6}\.acc[_-][a-z0-9-]{10,32}\.[A-Za-z0-9+/_=-]{30,120})re"},
    {"mailjet-api-token", "mailjet", R"re(\b[0-9a-f]{32}\b)re", kRandom, true},
    {"beamer-api-token", "beamer", R"re(\bb_[A-Za-z0-9=_-]{44})re", kRandom, true},
    // Dropbox short-lived ("sl.") and long-lived tokens (ten "A"s after the
    // first eleven characters).
    {"dropbox-token", "dropbox",
     R"re(\b(?:sl\.[A-Za-z0-9_=-]{120,160}|[A-Za-z0-9]{11}AAAAAAAAAA[A-Za-z0-9_=-]{43}))re",
     kRandom, true},
    {"gocardless-token", "gocardless", R"re(\blive_[A-Za-z0-9_=-]{40})re", kRandom, true},
    // Hooks whose path is the key: Zapier catch hooks, Loggly inputs, IFTTT
    // Maker keys, Make (Integromat) scenarios, Webex incoming webhooks.
    {"zapier-webhook-url", "hooks.zapier.com",
     R"re(\bhooks\.zapier\.com/hooks/(?:catch|standard)/[0-9]+/(?P<secret>[A-Za-z0-9]{5,}))re"},
    {"loggly-token-url", "loggly.com",
     R"re(\bloggly\.com/(?:inputs|bulk)/(?P<secret>[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}))re"},
    {"ifttt-webhook-url", "maker.ifttt.com",
     R"re(\bmaker\.ifttt\.com/(?:trigger/[^/\s"'<>]+/(?:json/)?with/key|use)/(?P<secret>[A-Za-z0-9_-]{16,}))re"},
    {"make-webhook-url", "make.com|integromat.com",
     R"re(\bhook\.(?:[a-z0-9]+\.)?(?:make|integromat)\.com/(?P<secret>[a-z0-9]{20,40}))re"},
    {"webex-webhook-url", "webexapis.com",
     R"re(\bwebexapis\.com/v1/webhooks/incoming/(?P<secret>[A-Za-z0-9_=-]{40,}))re"},

    // ---- Shapes of the published scanners' rules -----------------------------

    // Flutterwave encryption keys: "FLWSECK_TEST" and 12 hexadecimal digits.
    {"flutterwave-encryption-key", "flwseck", R"re(\bFLWSECK(?:_TEST)?-?[0-9a-fA-F]{12}\b)re"},
    {"newrelic-browser-key", "nrjs-", R"re(\bNRJS-[a-f0-9]{19}\b)re"},
    // Sidekiq Pro and Enterprise credentials, "user:password" of hex.
    {"sidekiq-secret", "contribsys__com",
     R"re((?i:BUNDLE_(?:ENTERPRISE|GEMS)__CONTRIBSYS__COM)["']?[ \t]*(?:=|:)[ \t]*["']?(?P<secret>[a-f0-9]{8}:[a-f0-9]{8})\b)re"},
    // Azure's identifiable keys carry a service's signature at a fixed place:
    // storage ("+ASt"), Cosmos DB ("ACDb"), API Management ("APIM"), Batch
    // ("+ABa") and others in 88 characters; Service Bus, Event Hubs and Relay
    // ("+ASb", "+AEh", "+ARm") in 44; Functions ("AzFu"), Cognitive Search
    // ("AzSe") and Container Registry ("+ACR").
    {"azure-identifiable-key", "+ast|acdb|apim|+aba|+amc|+asb|+aeh|+arm|azfu|azse|+acr",
     R"re((?:^|[^A-Za-z0-9+/_-])(?P<secret>[A-Za-z0-9+/]{76}(?:\+ASt|ACDb|APIM|\+ABa|\+AMC)[A-Za-z0-9+/]{5}[AQgw]==|[A-Za-z0-9+/]{33}(?:\+AS[bB]|\+AEh|\+ARm)[A-Za-z0-9+/]{5}[AEIMQUYcgkosw048]=|[A-Za-z0-9_-]{44}AzFu[A-Za-z0-9_-]{6}==|[A-Za-z0-9]{42}AzSe[A-D][A-Za-z0-9]{5}|[A-Za-z0-9+/]{42}\+ACR[A-Za-z0-9+/]{6})(?:[^A-Za-z0-9+/=_-]|$))re"},
    // Azure DevOps personal access tokens of the 84-character kind, "AZDO" at
    // their 53rd character.
    {"azure-devops-identifiable-pat", "azdo", R"re(\b[A-Za-z0-9]{52}AZDO[A-Za-z0-9]{28}\b)re"},
    {"databricks-oauth-secret", "dose", R"re(\bdose[a-f0-9]{32}\b)re", kRandom},
    {"deno-deploy-token", "ddp_|ddw_", R"re(\bdd[pw]_[A-Za-z0-9]{36}\b)re"},
    // Klaviyo private keys ("pk_" and 34); ClickUp personal tokens ("pk_",
    // the user's id, "_", 32).
    {"klaviyo-private-key", "pk_", R"re(\bpk_[A-Za-z0-9]{34}\b)re", kRandom},
    {"clickup-token", "pk_", R"re(\bpk_[0-9]{6,10}_[A-Z0-9]{32}\b)re"},
    // Lob secret and publishable keys.
    {"lob-api-key", "live_|test_", R"re(\b(?:live|test)_(?:pub_)?[a-f0-9]{31,35}\b)re", kRandom},
    {"razorpay-key", "rzp_live_|rzp_test_", R"re(\brzp_(?:live|test)_[A-Za-z0-9]{14}\b)re"},
    {"riot-api-key", "rgapi-",
     R"re(\bRGAPI-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)re"},
    {"rootly-api-key", "rootly_", R"re(\brootly_[a-f0-9]{64}\b)re"},
    {"wakatime-api-key", "waka_",
     R"re(\bwaka_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)re"},
    {"neon-api-key", "napi_", R"re(\bnapi_[a-z0-9]{64}\b)re"},
    {"jina-api-key", "jina_", R"re(\bjina_[A-Za-z0-9_-]{40,100})re", kRandom},
    {"browserbase-api-key", "bb_live_|bb_test_", R"re(\bbb_(?:live|test)_[A-Za-z0-9_-]{20,})re"},
    // Stytch project secrets; Statsig server secrets.
    {"stytch-secret", "secret-live-|secret-test-",
     R"re(\bsecret-(?:live|test)-[A-Za-z0-9_=-]{36})re"},
    {"statsig-server-secret", "secret-", R"re(\bsecret-[A-Za-z0-9]{43}\b)re", kRandom},
    // Infisical service tokens: "st.", the token's id, two hex secrets.
    {"infisical-service-token", "st.",
     R"re(\bst\.[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.[0-9a-f]{32}\.[0-9a-f]{32}\b)re"},
    // TeamCity access tokens: a fixed header ({"typ": "TCV2"}) and two parts.
    {"teamcity-token", "eyj0exaioiaivenwmij9",
     R"re(\beyJ0eXAiOiAiVENWMiJ9\.[A-Za-z0-9_-]{20,}\.[A-Za-z0-9_-]{20,})re"},
    // Cloud access key ids: DigitalOcean Spaces, Scaleway, Tencent Cloud.
    {"digitalocean-spaces-key", "do00", R"re(\bDO00[A-Z0-9]{16}\b)re", kRandom},
    {"scaleway-access-key", "scw", R"re(\bSCW[A-Z0-9]{17}\b)re", kRandom},
    {"tencent-secret-id", "akid", R"re(\bAKID[A-Za-z0-9]{32}\b)re", kRandom},
    // Akamai EdgeGrid client and access tokens.
    {"akamai-edgegrid-token", "akab-", R"re(\bakab-[a-z0-9]{16}-[a-z0-9]{16}\b)re"},
    // Amazon Marketplace Web Service tokens and Login with Amazon secrets.
    {"amazon-mws-token", "amzn.mws.",
     R"re(\bamzn\.mws\.[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)re"},
    {"amazon-oauth-client-secret", "amzn1.oa2-cs.v1.",
     R"re(\bamzn1\.oa2-cs\.v1\.[a-f0-9]{64}\b)re"},
    // WooCommerce REST keys: consumer key and secret.
    {"woocommerce-key", "ck_|cs_", R"re(\bc[ks]_[a-f0-9]{40}\b)re", kRandom},
    // Telnyx API keys: "KEY", 32 hexadecimal digits, "_", 22.
    {"telnyx-api-key", "key", R"re(\bKEY[0-9A-F]{32}_[A-Za-z0-9]{22}\b)re", kFormat, false,
     Gate::kAlnumAfter},
    // Salesforce session and access tokens: the organisation's id, "!", the
    // token.
    {"salesforce-access-token", "00d", R"re(\b00D[A-Za-z0-9]{12,15}![A-Za-z0-9_.]{80,})re"},
    {"paddle-api-key", "pdl_live_|pdl_sdbx_",
     R"re(\bpdl_(?:live|sdbx)_apikey_[A-Za-z0-9_]{40,})re"},
    // Honeycomb ingest and management keys.
    {"honeycomb-key", "hcaik_|hcxik_|hcamk_|hcxmk_|hcalk_|hcxlk_",
     R"re(\bhc[ax][ilm]k_[A-Za-z0-9]{20,80}\b)re"},
    // OpenAI's browser session keys.
    {"openai-session-key", "sess-", R"re(\bsess-[A-Za-z0-9]{40}\b)re", kRandom},
    {"fireworks-api-key", "fw_", R"re(\bfw_[A-Za-z0-9]{24}\b)re", kRandom},
    {"adafruit-io-key", "aio_", R"re(\baio_[A-Za-z0-9]{28}\b)re", kRandom},
    // DataStax Astra tokens: "AstraCS:", the client's id, its secret.
    {"astra-db-token", "astracs:", R"re(\bAstraCS:[A-Za-z]{24}:[a-f0-9]{64}\b)re"},
    // Intercom access tokens: base64 of "tok:" and the token.
    {"intercom-access-token", "dg9ro", R"re(\bdG9rO[A-Za-z0-9+/]{50,}={0,2})re", kRandom},
    // Instagram user access tokens.
    {"instagram-access-token", "igqv|igaa", R"re(\bIG(?:QV|AA)[A-Za-z0-9_-]{100,})re", kRandom},
    // Checkout.com sandbox secret keys.
    {"checkout-secret-key", "sk_sbox_", R"re(\bsk_sbox_[a-z0-9]{26,}\b)re"},
    {"cerebras-api-key", "csk-", R"re(\bcsk-[a-z0-9]{48}\b)re", kRandom},

    // ---- Credential files and commands --------------------------------------

    // .netrc: "machine HOST login USER password PASS", on one line or over
    // several; any token of a known shape was found by its own row already.
    {"netrc-password", "machine",
     R"re(\bmachine[ \t]+\S+\s+login[ \t]+\S+(?:\s+account[ \t]+\S+)?\s+password[ \t]+(?P<secret>[^\s"'()]+))re",
     kPassword},
    // .npmrc: "//registry/:_authToken=...", "_auth=<base64>",
    // "_password=<base64>"; "npm config set //registry/:_authToken ...".
    {"npmrc-auth-token", "_authtoken",
     R"re((?:^|[\s/:])(?P<name>_authToken)(?:[ \t]*=[ \t]*|[ \t]+)(?P<literal>)["']?(?P<secret>[^\s"']+))re",
     kNamed},
    {"npmrc-auth", "_auth|_password",
     R"re((?:^|[\s/:])(?P<name>_auth|_password)[ \t]*=[ \t]*(?P<literal>)["']?(?P<secret>[^\s"']+))re",
     kNamed},
    // .pypirc: the password of a [pypi] or [testpypi] section.
    {"pypirc-password", "[pypi]|[testpypi]",
     R"re((?m)^\[(?:pypi|testpypi)\][ \t]*\r?\n(?:[ \t]*(?:[A-Za-z_-]+[ \t]*[=:][^\r\n]*)?\r?\n){0,8}[ \t]*(?P<name>password)[ \t]*[=:][ \t]*(?P<literal>)(?P<secret>[^\s]+))re",
     kNamed},
    // Docker's config.json: "auth" is base64 of "user:password".
    {"docker-config-auth", "\"auth\"",
     R"re("auth"[ \t]*:[ \t]*"(?P<secret>[A-Za-z0-9+/]{12,}={0,2})")re", kRandom},
    // kubeconfig: a client key in base64 (client-certificate-data and
    // certificate-authority-data are public), and a user's token.
    {"kubeconfig-client-key", "client-key-data",
     R"re(["']?client-key-data["']?[ \t]*:[ \t]*["']?(?P<secret>[A-Za-z0-9+/]{40,}={0,2}))re"},
    {"kubeconfig-token", "user:",
     R"re((?m)^[ \t]*-?[ \t]*user:[ \t]*\r?\n(?:[ \t]+[^\r\n]*\r?\n){0,12}?[ \t]+(?P<name>token|id-token|refresh-token):[ \t]*(?P<literal>)["']?(?P<secret>[^\s"']+))re",
     kNamed},
    // The password on a database client's command line: "mysql -pPASS"
    // (a bare "-p" asks for it), "--password=PASS".
    {"mysql-password", "mysql|mariadb",
     R"re(\b(?:mysql|mariadb)(?:dump|admin|import|check|slap|binlog|sh)?\b[^\r\n;|&]*?[ \t](?:-p|--password=)["']?(?P<secret>[^\s"']+))re",
     kPassword},
    {"sshpass-password", "sshpass",
     R"re(\bsshpass[ \t]+(?:-[a-oq-zA-Z][ \t]+)*-p[ \t]*["']?(?P<secret>[^\s"']+))re", kPassword},
    {"redis-cli-password", "redis-cli",
     R"re(\bredis-cli\b[^\r\n;|&]*?[ \t](?:-a|--pass)[ \t]+["']?(?P<secret>[^\s"']+))re",
     kPassword},
    // The password environment variables of the PostgreSQL, MySQL and Redis
    // clients and of sshpass, whose names hold no separate "password" word.
    {"password-variable", "pgpassword|mysql_pwd|rediscli_auth|sshpass",
     R"re(\b(?:PGPASSWORD|MYSQL_PWD|REDISCLI_AUTH|SSHPASS)[ \t]*[=:][ \t]*["']?(?P<secret>[^\s"';]+))re",
     kPassword},

    // The password given to a command on its command line: a registry or a
    // cloud login ("docker login -p"), LDAP's "-w", SQL Server's "-P",
    // Oracle's "user/password@db", PowerShell's secure strings.
    {"login-password", "login",
     R"re(\b(?:(?:docker|podman|nerdctl|buildah|skopeo|oras|az|helm[ \t]+registry)[ \t]+login)\b[^\r\n;|&]*?[ \t](?:-p|--password)(?:[ \t]+|=)["']?(?P<secret>[^\s"']+))re",
     kPassword},
    // A secret handed to a login on standard input: a here-string after the
    // command ("gh auth login --with-token <<< ..."), or echoed into it
    // ("echo ... | docker login --password-stdin").
    {"stdin-login-secret", "<<<",
     R"re((?:--password-stdin|--with-token|\blogin\b|\benv[ \t]+add\b|\bsecret[ \t]+set\b)[^\r\n<|;&"()]*<<<[ \t]*["']?(?P<secret>[^\s"'<>|;&()]+))re",
     kPassword},
    {"echoed-login-secret", "--password-stdin|--with-token|sudo",
     R"re(\b(?:echo|printf)[ \t]+(?:-n[ \t]+)?["']?(?P<secret>[^\s"'|;&$()]+)["']?[ \t]*\|[ \t]*[^\r\n|;&"()]*?(?:--password-stdin|--with-token|\bsudo[ \t]+(?:-[A-Za-z]+[ \t]+)*-[A-Za-z]*S\b))re",
     kPassword},
    // The password of an archive or a cipher on its command line: 7-Zip's
    // "-pPASS", zip's and unzip's "-P PASS", OpenSSL's "-k PASS" and
    // "pass:PASS", the MongoDB shell's "-p PASS".
    {"archive-password", "7z|zip",
     R"re((?:\b7za?\b[^\r\n;|&"'()]*?[ \t]-p|\b(?:un)?zip\b[^\r\n;|&"'()]*?[ \t]-P[ \t]+)["']?(?P<secret>[^\s"'()]+))re",
     kPassword},
    {"openssl-password", "openssl",
     R"re(\bopenssl\b[^\r\n;|&"'()]*?[ \t](?:-k[ \t]+|-pass(?:in|out)?[ \t]+pass:)["']?(?P<secret>[^\s"'()]+))re",
     kPassword},
    {"mongo-shell-password", "mongo",
     R"re(\bmongo(?:sh)?\b[^\r\n;|&"'()]*?[ \t](?:-p|--password)[ \t]+["']?(?P<secret>[^\s"'()]+))re",
     kPassword},
    {"ldap-bind-password", "ldap",
     R"re(\bldap(?:search|add|modify|delete|passwd|compare|whoami|modrdn|exop|mkdb|url)\b[^\r\n;|&]*?[ \t]-w[ \t]*["']?(?P<secret>[^\s"']+))re",
     kPassword},
    {"sqlcmd-password", "sqlcmd|bcp|osql",
     R"re(\b(?:sqlcmd|bcp|osql)\b[^\r\n;|&]*?[ \t]-P[ \t]*["']?(?P<secret>[^\s"']+))re", kPassword},
    {"oracle-connect-password", "sqlplus|rman|expdp|impdp|sqlldr|dgmgrl|sqlcl",
     R"re(\b(?:sqlplus|rman|expdp|impdp|sqlldr|dgmgrl|sqlcl|sql)\b[^\r\n;|&]*?[ \t]["']?[A-Za-z0-9_$#]+/(?P<secret>[^\s/@"']+)@)re",
     kPassword},
    {"powershell-secure-string", "convertto-securestring",
     R"re((?i:ConvertTo-SecureString)[ \t]+(?:-String[ \t]+)?["'](?P<secret>[^"'\r\n]+)["'])re",
     kPassword},
    // A session cookie on curl's command line ("-b 'session=...'").
    {"curl-cookie", "-b|--cookie",
     R"re((?:^|[\s;|&(])(?:-b|--cookie)(?:[ \t]+|=)["']?[A-Za-z0-9_.-]+=(?P<secret>[^\s"';]+))re",
     kRandom},
    // .pgpass: "host:port:database:user:password", a line of the file or
    // a text quoted from one.
    {"pgpass-password", ":5432:|:*:",
     R"re((?:^|[\s"'(=])(?:[A-Za-z0-9.-]+|\*):(?:[0-9]+|\*):[^:\s"'()]+:[^:\s"'()]+:(?P<secret>[^:\s"'()]+)(?:$|[\s"')]))re",
     kPassword},

    // ---- JSON Web Tokens -----------------------------------------------------

    // Header and claims are JSON objects in base64url ("eyJ" is "{\""); an
    // unsigned token has an empty third part.
    {"jwt", "eyj", R"re(\beyJ[A-Za-z0-9_-]{8,}\.eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]*)re"},

    // Grafana's older API keys: base64 of {"k":"...
    {"grafana-api-key", "eyjrijoi", R"re(\beyJrIjoi[A-Za-z0-9]{70,400}={0,3})re"},
    // A JWT encoded once more in base64 (its header's first member).
    {"jwt-base64", "zxlk",
     R"re(\bZXlK(?:aGJHY2lPaU|MGVYQWlPaU|cmFXUWlP)[A-Za-z0-9+/]{40,}={0,2})re"},
    // Amazon Bedrock API keys: long-lived ("ABSK" and base64) and
    // short-lived (base64 of the service's host after a fixed prefix).
    {"aws-bedrock-api-key", "absk|bedrock-api-key-",
     R"re(\b(?:ABSK[A-Za-z0-9+/]{109,269}={0,2}|bedrock-api-key-YmVkcm9jay5hbWF6b25hd3MuY29t[A-Za-z0-9+/=%]{20,}))re"},
    // Facebook app access tokens: the app's id, "|", the app's secret.
    {"facebook-app-access-token", "facebook|fb|access_token|app_token|%7c",
     R"re((?:^|[^0-9A-Za-z])(?P<secret>[0-9]{15,16}(?:\||%7[Cc])[0-9A-Za-z_-]{27,40})(?:[^0-9A-Za-z_-]|$))re",
     kRandom},
    {"gitlab-session-cookie",
     "_gitlab_session=", R"re(\b_gitlab_session=(?P<secret>[0-9a-z]{32}))re"},
    // Fly.io macaroons without their scheme.
    {"flyio-token", "fm1a_|fm1r_|fm2_", R"re(\bfm(?:1[ar]|2)_[A-Za-z0-9+/]{100,}={0,3})re"},
    // NuGet.Config: <add key="ClearTextPassword" value="..." />.
    {"nuget-config-password", "cleartextpassword|\"password\"",
     R"re((?i:<add[ \t]+key=["'](?:ClearText)?Password["'][ \t]+value=["'])(?P<secret>[^"'\r\n]{4,})["'])re",
     kPassword},
    // A token given to a vendor's name with a separator between, where the
    // name holds no credential word ("zendesk: ...", "FASTLY=..."), as the
    // common secret scanners list those vendors.
    {"vendor-named-token",
     "adafruit|alibaba|bitbucket|bittrex|codecov|coinbase|confluent|contentful|droneci|etsy|"
     "fastly|finicity|finnhub|flickr|freshbooks|gitter|honeycomb|intercom|kraken|kucoin|"
     "looker|mattermost|meraki|messagebird|nytimes|privateai|rapidapi|sendbird|squarespace|"
     "sumo|travis|twitch|twitter|yandex|zendesk|pagerduty|opsgenie|splunk|bugsnag|rollbar|"
     "circleci|jfrog|linkedin|sentry|"
     "adobe|airtable|asana|discord|dropbox|facebook|hubspot|linear|plaid|sonar|"
     "telegram|postmark|pusher|mandrill|sparkpost|pushover|infura|alchemy|etherscan|serpapi|"
     "shodan|vultr|scaleway|railway|todoist|auth0|firebase|snowflake|paypal|braintree|"
     "coveralls|consul|nomad|newrelic|new_relic|honeybadger|airbrake|logdna|mezmo|papertrail|"
     "meilisearch|typesense|clickup|mixpanel|amplitude|mollie",
     R"re((?i:\b(?:adafruit|alibaba|bitbucket|bittrex|codecov|coinbase|confluent|contentful|droneci|etsy|fastly|finicity|finnhub|flickr|freshbooks|gitter|honeycomb|intercom|kraken|kucoin|looker|mattermost|meraki|messagebird|nytimes|privateai|rapidapi|sendbird|squarespace|sumo|sumologic|travis|twitch|twitter|yandex|zendesk|pagerduty|opsgenie|splunk|bugsnag|rollbar|circleci|jfrog|linkedin|sentry|adobe|airtable|asana|discord|dropbox|facebook|hubspot|linear|plaid|sonar|telegram|postmark|pusher|mandrill|sparkpost|pushover|infura|alchemy|etherscan|serpapi|shodan|vultr|scaleway|railway|todoist|auth0|firebase|snowflake|paypal|braintree|coveralls|consul|nomad|newrelic|new_relic|honeybadger|airbrake|logdna|mezmo|papertrail|meilisearch|typesense|clickup|mixpanel|amplitude|mollie))[A-Za-z0-9_ .-]{0,20}?["']?[ \t]*(?:=|:|=>|,)[ \t]*["'`]?(?P<secret>[A-Za-z0-9_+/=.-]{16,100})(?:$|[\s"'`,;)\]}]))re",
     kRandom},

    // ---- Formats told apart by the vendor's name beside them -----------------

    {"azure-devops-pat", "azure devops|azure_devops|azuredevops|dev.azure.com|azdo|ado_pat",
     R"re((?:^|[^A-Za-z0-9])(?P<secret>[a-z2-7]{52}|[A-Za-z0-9]{84})(?:[^A-Za-z0-9]|$))re", kRandom,
     true},
    {"azure-openai-key",
     "azure_openai|azure-openai|azure openai|openai.azure.com|cognitiveservices",
     R"re(\b[0-9a-f]{32}\b)re", kRandom, true},
    {"atlassian-legacy-token", "atlassian|jira|confluence", R"re(\b[A-Za-z0-9]{24}\b)re", kRandom,
     true},
    {"cohere-api-key", "cohere", R"re(\b[A-Za-z0-9]{40}\b)re", kRandom, true},
    {"mistral-api-key", "mistral", R"re(\b[A-Za-z0-9]{32}\b)re", kRandom, true},
    {"together-api-key", "together_api|togetherai|together.ai|together_ai",
     R"re(\b[0-9a-f]{64}\b)re", kRandom, true},
    {"deepgram-api-key", "deepgram", R"re(\b[0-9a-f]{40}\b)re", kRandom, true},
    {"assemblyai-api-key", "assemblyai|assembly_ai", R"re(\b[0-9a-f]{32}\b)re", kRandom, true},
    {"elevenlabs-api-key", "elevenlabs|eleven_labs|xi-api-key",
     R"re(\b(?:sk_[0-9a-f]{48}|[0-9a-f]{32})\b)re", kRandom, true},
    {"wandb-api-key", "wandb", R"re(\b[0-9a-f]{40}\b)re", kRandom, true},
    // DeepSeek keys share OpenAI's prefix: "sk-" and 32 hexadecimal digits.
    {"deepseek-api-key", "deepseek",
     R"re((?:^|[^A-Za-z0-9_-])(?P<secret>sk-[0-9a-f]{32})(?:[^A-Za-z0-9_-]|$))re", kRandom, true},
    {"twilio-auth-token", "twilio", R"re(\b[0-9a-f]{32}\b)re", kRandom, true},
    {"mailgun-private-key", "mailgun", R"re(\b[0-9a-f]{32}-[0-9a-f]{8}-[0-9a-f]{8}\b)re", kRandom,
     true},
    {"vault-legacy-token", "vault",
     R"re((?:^|[^A-Za-z0-9_.])(?P<secret>[sb]\.[A-Za-z0-9]{24})(?:[^A-Za-z0-9_.-]|$))re", kRandom,
     true},
    // Heroku API keys are UUIDs.
    {"heroku-api-key", "heroku",
     R"re(\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\b)re",
     kRandom, true},
    // Cloudflare API tokens (40 characters) and global API keys (37 hex).
    {"cloudflare-api-token", "cloudflare|cf_api",
     R"re((?:^|[^A-Za-z0-9_-])(?P<secret>[A-Za-z0-9_-]{40})(?:[^A-Za-z0-9_-]|$))re", kRandom, true},
    {"cloudflare-global-api-key", "cloudflare|cf_api|x-auth-key", R"re(\b[0-9a-f]{37}\b)re",
     kRandom, true},
    // Datadog API keys (32 hex) and application keys (40 hex).
    {"datadog-api-key", "datadog|dd_api|dd-api", R"re(\b[0-9a-f]{32}\b)re", kRandom, true},
    {"datadog-app-key", "datadog|dd_app|dd-app|dd_application|dd-application",
     R"re(\b[0-9a-f]{40}\b)re", kRandom, true},
    {"netlify-token", "netlify",
     R"re((?:^|[^A-Za-z0-9_-])(?P<secret>[A-Za-z0-9_-]{40,46})(?:[^A-Za-z0-9_-]|$))re", kRandom,
     true},
    {"vercel-token", "vercel", R"re(\b[A-Za-z0-9]{24}\b)re", kRandom, true},
    // Okta API tokens: "00" and 40 characters.
    {"okta-api-token", "okta",
     R"re((?:^|[^A-Za-z0-9_-])(?P<secret>00[A-Za-z0-9_-]{40})(?:[^A-Za-z0-9_-]|$))re", kRandom,
     true},
    {"snyk-token", "snyk",
     R"re(\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)re", kRandom, true},
    {"launchdarkly-key", "launchdarkly|launch_darkly",
     R"re(\b(?:api|sdk)-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)re", kRandom,
     true},
    {"linode-token", "linode", R"re(\b[0-9a-f]{64}\b)re", kRandom, true},
    {"hetzner-token", "hetzner|hcloud", R"re(\b[A-Za-z0-9]{64}\b)re", kRandom, true},
    {"algolia-admin-key", "algolia", R"re(\b[0-9a-f]{32}\b)re", kRandom, true},
    // A generated token beside one of those vendors' names with no separator
    // between ("zendesk 8kXq..."), within reach on the same line.
    {"vendor-near-token",
     "adafruit|alibaba|bitbucket|bittrex|codecov|coinbase|confluent|contentful|droneci|etsy|"
     "fastly|finicity|finnhub|flickr|freshbooks|gitter|honeycomb|intercom|kraken|kucoin|"
     "looker|mattermost|meraki|messagebird|nytimes|privateai|rapidapi|sendbird|squarespace|"
     "sumo|travis|twitch|twitter|yandex|zendesk|pagerduty|opsgenie|splunk|bugsnag|rollbar|"
     "circleci|jfrog|linkedin|sentry|"
     "adobe|airtable|asana|discord|dropbox|facebook|hubspot|linear|plaid|sonar|"
     "telegram|postmark|pusher|mandrill|sparkpost|pushover|infura|alchemy|etherscan|serpapi|"
     "shodan|vultr|scaleway|railway|todoist|auth0|firebase|snowflake|paypal|braintree|"
     "coveralls|consul|nomad|newrelic|new_relic|honeybadger|airbrake|logdna|mezmo|papertrail|"
     "meilisearch|typesense|clickup|mixpanel|amplitude|mollie|datadog|algolia|launchdarkly",
     R"re((?:^|[^A-Za-z0-9_+/=.-])(?P<secret>[A-Za-z0-9_+/=-][A-Za-z0-9_+/=.-]{13,98}[A-Za-z0-9_+/=-])(?:[^A-Za-z0-9_+/=.-]|$))re",
     kRandom, true},
    // Jenkins API tokens: "11" and 32 hexadecimal digits. ngrok authtokens:
    // 27 characters, "_", 21.
    {"jenkins-api-token", "jenkins", R"re(\b11[0-9a-f]{32}\b)re", kRandom, true},
    {"ngrok-authtoken", "ngrok", R"re(\b[1-9][A-Za-z0-9]{26}_[A-Za-z0-9]{21}\b)re", kRandom, true},

    // ---- Prefixes alone ------------------------------------------------------

    // Prefixes no other text uses, with a body looser than the vendor's
    // current shape: older and future tokens of the same kind.
    {"github-token", "ghp_|gho_|ghu_|ghs_|ghr_|github_pat_",
     R"re(\b(?:gh[pousr]_|github_pat_)[A-Za-z0-9_]{20,255}\b)re"},
    {"slack-token", "xoxa-|xoxb-|xoxc-|xoxd-|xoxe-|xoxo-|xoxp-|xoxr-|xoxs-|xapp-",
     R"re(\b(?:xox[abcdeoprs]|xapp)-[A-Za-z0-9%/+=-]{20,512})re"},
    {"op-service-account", "ops_", R"re(\bops_[A-Za-z0-9+/=_-]{20,1000})re"},

    // ---- Shared shapes, tried last ------------------------------------------

    // A Vault token given to "vault login" (after the rows that know its
    // shape).
    {"vault-login-token", "vault",
     R"re(\bvault[ \t]+login[ \t]+(?:-[A-Za-z-]+=\S+[ \t]+)*(?:token=)?["']?(?P<secret>[A-Za-z0-9._-]{20,}))re",
     kRandom},
    // "sk-" and 32 to 64 characters: OpenAI's plain keys and the providers
    // that copy their shape.
    {"openai-api-key", "sk-",
     R"re((?:^|[^A-Za-z0-9_-])(?P<secret>sk-[A-Za-z0-9]{32,64})(?:[^A-Za-z0-9_-]|$))re", kRandom},
    // An MCP server's URL with a key as one of its path segments
    // ("https://mcp.example.com/<key>/sse").
    {"mcp-url-path-key", "mcp",
     R"re(\bhttps?://[A-Za-z0-9.-]*mcp[A-Za-z0-9.-]*(?::[0-9]+)?(?:/[A-Za-z0-9._~-]{1,40}){0,4}/(?P<secret>[A-Za-z0-9_-]{32,200})(?:[^A-Za-z0-9_-]|$))re",
     kRandom},
};
// clang-format on

}  // namespace

std::span<const Rule> formatRules() {
  return kFormats;
}

}  // namespace ostrivel::secrets
