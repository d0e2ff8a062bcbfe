// A real OAuth-guarded MCP server for the connect command's sign-in tests: oidc-provider as the
// authorization server (open dynamic registration, PKCE S256, resource indicators, short access tokens,
// rotated refresh tokens, token introspection) and an SDK MCP server over streamable HTTP behind
// requireBearerAuth, whose tokens are checked at the provider's introspection endpoint and whose
// protected-resource metadata names the provider. The provider's interaction route signs the test user in
// and allows at once, so a browser stand-in that follows redirects with a cookie jar reaches the callback.
//
// Environment: MCP_PORT (default: any free port; give the same one to keep the MCP address across a
// restart), TOKEN_TTL (access-token lifetime in seconds, default 5). The provider listens on a fresh port,
// so each start is another issuer.
//
// Standard output, one line each: "ready MCP_URL ISSUER" once listening; "registered CLIENT_ID";
// "token GRANT_TYPE SHA256_OF_REFRESH_TOKEN" for every token response that carries a refresh token;
// "introspected" for every token the MCP server checked.
import { createHash } from 'node:crypto';
import http from 'node:http';

import express from 'express';
import Provider, { errors } from 'oidc-provider';
import { InvalidTokenError } from '@modelcontextprotocol/sdk/server/auth/errors.js';
import { requireBearerAuth } from '@modelcontextprotocol/sdk/server/auth/middleware/bearerAuth.js';
import { getOAuthProtectedResourceMetadataUrl, mcpAuthMetadataRouter } from '@modelcontextprotocol/sdk/server/auth/router.js';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';

const ttl = Number(process.env.TOKEN_TTL ?? 5);
const resourceClient = { id: 'mcp-resource-server', secret: 'resource-server-secret' };

function listen(server, port) {
  return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve(server.address().port)));
}

const mcpHttp = http.createServer();
const providerHttp = http.createServer();
const mcpUrl = `http://127.0.0.1:${await listen(mcpHttp, Number(process.env.MCP_PORT ?? 0))}/mcp`;
const issuer = `http://127.0.0.1:${await listen(providerHttp, 0)}`;

const provider = new Provider(issuer, {
  clients: [{
    client_id: resourceClient.id, client_secret: resourceClient.secret,
    grant_types: [], response_types: [], redirect_uris: [],
  }],
  findAccount: async (ctx, sub) => ({ accountId: sub, claims: async () => ({ sub }) }),
  cookies: { keys: ['oauth-peer-cookie-key'] },
  features: {
    devInteractions: { enabled: false },
    registration: { enabled: true },
    introspection: { enabled: true },
    resourceIndicators: {
      enabled: true,
      defaultResource: () => mcpUrl,
      useGrantedResource: () => true,
      getResourceServerInfo: (ctx, resource) => {
        if (resource !== mcpUrl) throw new errors.InvalidTarget();
        return { scope: 'mcp', audience: mcpUrl, accessTokenTTL: ttl, accessTokenFormat: 'opaque' };
      },
    },
  },
  interactions: { url: (ctx, interaction) => `/interaction/${interaction.uid}` },
  issueRefreshToken: async (ctx, client) => client.grantTypeAllowed('refresh_token'),
  rotateRefreshToken: true,
});

const digest = (text) => createHash('sha256').update(text).digest('hex');
provider.on('registration_create.success', (ctx, client) => console.log(`registered ${client.clientId}`));
provider.on('grant.success', (ctx) => {
  if (ctx.body?.refresh_token) console.log(`token ${ctx.oidc.params.grant_type} ${digest(ctx.body.refresh_token)}`);
});

// Signs the test user in, then grants whatever the request asks for.
async function interaction(req, res) {
  const details = await provider.interactionDetails(req, res);
  if (details.prompt.name === 'login') {
    await provider.interactionFinished(req, res, { login: { accountId: 'test-user' } }, { mergeWithLastSubmission: false });
    return;
  }
  const grant = details.grantId
    ? await provider.Grant.find(details.grantId)
    : new provider.Grant({ accountId: details.session.accountId, clientId: details.params.client_id });
  const missing = details.prompt.details;
  if (missing.missingOIDCScope) grant.addOIDCScope(missing.missingOIDCScope.join(' '));
  if (missing.missingOIDCClaims) grant.addOIDCClaims(missing.missingOIDCClaims);
  for (const [indicator, scopes] of Object.entries(missing.missingResourceScopes ?? {}))
    grant.addResourceScope(indicator, scopes.join(' '));
  const grantId = await grant.save();
  await provider.interactionFinished(req, res, { consent: { grantId } }, { mergeWithLastSubmission: true });
}

const providerCallback = provider.callback();
providerHttp.on('request', (req, res) => {
  if (req.url.startsWith('/interaction/')) {
    interaction(req, res).catch((e) => {
      console.error(e);
      res.statusCode = 500;
      res.end();
    });
  } else {
    providerCallback(req, res);
  }
});

const metadata = await (await fetch(`${issuer}/.well-known/openid-configuration`)).json();

const verifier = {
  async verifyAccessToken(token) {
    const answer = await fetch(metadata.introspection_endpoint, {
      method: 'POST',
      headers: {
        authorization: `Basic ${Buffer.from(`${resourceClient.id}:${resourceClient.secret}`).toString('base64')}`,
        'content-type': 'application/x-www-form-urlencoded',
      },
      body: new URLSearchParams({ token }),
    });
    const info = await answer.json();
    console.log('introspected');
    if (!info.active) throw new InvalidTokenError('Token is not active');
    return {
      token,
      clientId: info.client_id,
      scopes: (info.scope ?? '').split(' ').filter(Boolean),
      expiresAt: info.exp,
      resource: info.aud ? new URL(info.aud) : undefined,
    };
  },
};

const app = express();
app.use(express.json());
app.use(mcpAuthMetadataRouter({
  oauthMetadata: metadata, resourceServerUrl: new URL(mcpUrl), scopesSupported: ['mcp'], resourceName: 'OAuth test peer',
}));
app.post('/mcp', requireBearerAuth({
  verifier,
  requiredScopes: ['mcp'],
  resourceMetadataUrl: getOAuthProtectedResourceMetadataUrl(new URL(mcpUrl)),
  expectedResource: new URL(mcpUrl),
}), async (req, res) => {
  const server = new McpServer({ name: 'oauth-peer', version: '1.0.0' });
  server.registerTool('whoami', { description: 'The client the access token was issued to' },
    async (extra) => ({ content: [{ type: 'text', text: extra.authInfo?.clientId ?? '' }] }));
  const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
  res.on('close', () => {
    transport.close();
    server.close();
  });
  await server.connect(transport);
  await transport.handleRequest(req, res, req.body);
});
mcpHttp.on('request', app);

console.log(`ready ${mcpUrl} ${issuer}`);
