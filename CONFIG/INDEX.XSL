<?xml version="1.0" encoding="UTF-8"?>
<!-- The top page of a served site: the contents of the site document, the items of the chosen
     contents with their fields and files, and the site search. Rendered by the built-in server.
     u01 (kept for the browser session): "off" hides the pictures in the item list. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:str="http://exslt.org/strings" exclude-result-prefixes="str">
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>
  <xsl:param name="sys_name"/>
  <xsl:param name="sys_nmus"/>
  <xsl:param name="sys_version"/>
  <xsl:param name="sys_copurl"/>
  <xsl:param name="sys_maker"/>
  <xsl:param name="contentsid"/>
  <xsl:param name="search"/>
  <xsl:param name="searchword"/>
  <xsl:param name="searchlogic">and</xsl:param>
  <xsl:param name="page">1</xsl:param>
  <xsl:param name="u01">on</xsl:param>

  <xsl:variable name="current" select="/site/contents[not(@id='-1') and not(@id='7')][(@id = $contentsid) or ($contentsid = '' and position() = 1)][1]"/>

  <xsl:template match="/">
    <html lang="ja">
      <head>
        <meta http-equiv="Content-Type" content="text/html; charset=UTF-8"/>
        <title><xsl:value-of select="$sys_name"/> - 成果品の閲覧</title>
        <link rel="stylesheet" type="text/css" href="/RESFILE/style.css"/>
      </head>
      <body>
        <div class="header">
          <span class="product"><xsl:value-of select="$sys_name"/></span>
          <h1>成果品の閲覧</h1>
          <a href="/00SELECT.XSL">管理情報の選択に戻る</a>
        </div>
        <form class="search" action="/index.xsl" method="get">
          <input type="hidden" name="search" value="on"/>
          <label>検索語 <input type="text" name="searchword" size="30" value="{$searchword}"/></label>
          <select name="searchlogic">
            <option value="and"><xsl:if test="$searchlogic = 'and'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>すべての語を含む</option>
            <option value="or"><xsl:if test="$searchlogic = 'or'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>いずれかの語を含む</option>
            <option value="andx"><xsl:if test="$searchlogic = 'andx'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>語をこの順に含む</option>
            <option value="phrase"><xsl:if test="$searchlogic = 'phrase'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>語句に一致</option>
          </select>
          <button type="submit">検索</button>
        </form>
        <xsl:choose>
          <xsl:when test="/site/contents[@name='検索結果']">
            <!-- The server adds the site's contents (with their item counts) to a search result. -->
            <ul class="menu">
              <xsl:for-each select="/site/menu/contents[not(@id='-1') and not(@id='7')]">
                <xsl:call-template name="menu-entry">
                  <xsl:with-param name="count" select="@count"/>
                </xsl:call-template>
              </xsl:for-each>
            </ul>
            <xsl:apply-templates select="/site/contents[@name='検索結果']" mode="result"/>
          </xsl:when>
          <xsl:otherwise>
            <ul class="menu">
              <xsl:for-each select="/site/contents[not(@id='-1') and not(@id='7')]">
                <xsl:call-template name="menu-entry">
                  <xsl:with-param name="count" select="count(.//item)"/>
                  <xsl:with-param name="selected" select="generate-id(.) = generate-id($current)"/>
                </xsl:call-template>
              </xsl:for-each>
            </ul>
            <!-- The work table stands open on the top page only; the lists keep it folded. -->
            <xsl:apply-templates select="/site/contents[@id='7']" mode="work">
              <xsl:with-param name="folded" select="$contentsid != ''"/>
            </xsl:apply-templates>
            <xsl:apply-templates select="$current" mode="items"/>
          </xsl:otherwise>
        </xsl:choose>
        <div class="footer">
          <xsl:value-of select="$sys_name"/>
          <xsl:text> </xsl:text>
          <xsl:value-of select="$sys_version"/>
          <xsl:if test="$sys_maker != ''"> / <xsl:value-of select="$sys_maker"/></xsl:if>
        </div>
      </body>
    </html>
  </xsl:template>

  <xsl:template name="menu-entry">
    <xsl:param name="count"/>
    <xsl:param name="selected"/>
    <li>
      <xsl:if test="$selected"><xsl:attribute name="class">current</xsl:attribute></xsl:if>
      <a href="/index.xsl?contentsid={@id}"><xsl:value-of select="@value"/><xsl:if test="not(@value != '')"><xsl:value-of select="@name"/></xsl:if></a>
      （<xsl:value-of select="$count"/>）
    </li>
  </xsl:template>

  <xsl:template match="contents" mode="work">
    <xsl:param name="folded"/>
    <xsl:if test=".//sf[@value != '']">
      <xsl:choose>
        <xsl:when test="$folded">
          <details class="work">
            <summary><xsl:value-of select="@value"/></summary>
            <xsl:apply-templates select="." mode="work-table"/>
          </details>
        </xsl:when>
        <xsl:otherwise><xsl:apply-templates select="." mode="work-table"/></xsl:otherwise>
      </xsl:choose>
    </xsl:if>
  </xsl:template>

  <xsl:template match="contents" mode="work-table">
    <table class="work">
      <caption><xsl:value-of select="@value"/></caption>
      <xsl:for-each select=".//sf[@value != '']">
        <tr><th><xsl:value-of select="@name"/></th><td><xsl:value-of select="@value"/></td></tr>
      </xsl:for-each>
    </table>
  </xsl:template>

  <xsl:template match="contents" mode="items">
    <h2><xsl:value-of select="@value"/></h2>
    <xsl:choose>
      <xsl:when test=".//item">
        <table class="list">
          <tr><th>項目</th><th>内容</th><th>ファイル</th></tr>
          <xsl:apply-templates select=".//item" mode="row"/>
        </table>
      </xsl:when>
      <xsl:otherwise><p class="empty">項目がありません。</p></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="contents" mode="result">
    <p class="result">「<xsl:value-of select="@searchtext"/>」の検索結果：<xsl:value-of select="@count"/> 件
      <xsl:if test="@count &gt; 500">（先頭の500件を表示しています）</xsl:if></p>
    <xsl:if test="item">
      <table class="list">
        <tr><th>項目</th><th>内容</th><th>ファイル</th></tr>
        <xsl:apply-templates select="item" mode="row"/>
      </table>
    </xsl:if>
  </xsl:template>

  <xsl:template match="item" mode="row">
    <tr>
      <td>
        <!-- A search hit's path: the contents above it, each followed by a separator. -->
        <xsl:for-each select="sf[@name='{コンテンツ}']"><span class="context"><xsl:value-of select="@value"/></span><span class="path-sep"> › </span></xsl:for-each>
        <xsl:value-of select="@value"/><xsl:if test="not(@value != '')"><xsl:value-of select="@name"/></xsl:if>
      </td>
      <td>
        <dl>
          <xsl:for-each select="sf[not(@name='{コンテンツ}') and not(@name='current')][@value != '']">
            <dt><xsl:value-of select="@name"/></dt>
            <dd><xsl:call-template name="marked"/></dd>
          </xsl:for-each>
        </dl>
      </td>
      <td>
        <xsl:for-each select="res[@name != '']">
          <xsl:variable name="ext" select="translate(substring(@name, string-length(@name) - 3), 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')"/>
          <xsl:variable name="id" select="ancestor::item[1]/@id"/>
          <!-- The name as one path element: "#", "?", "%", "&", blanks and letters outside ASCII
               percent-encoded, so the link names the file itself. -->
          <xsl:variable name="file" select="str:encode-uri(string(@name), true())"/>
          <div class="file">
            <xsl:if test="$u01 != 'off'">
              <xsl:choose>
                <xsl:when test="$ext = '.jpg' or $ext = 'jpeg'">
                  <!-- Quality 5: the server picks the decoder's scale from the file's size, so
                       small photos come whole and large ones shrunk; the style sheet fits both
                       into the thumbnail box. -->
                  <img class="thumb" alt="" src="/getfile/{$id}/{$file}?quality=5"/>
                </xsl:when>
                <xsl:when test="$ext = '.tif' or $ext = 'tiff'">
                  <img class="thumb" alt="" src="/getfilejpeg/{$id}/{$file}"/>
                </xsl:when>
              </xsl:choose>
            </xsl:if>
            <a href="/getfile/{$id}/{$file}"><xsl:value-of select="@name"/></a>
          </div>
        </xsl:for-each>
      </td>
    </tr>
  </xsl:template>

  <!-- The value with the first hit of the search marked. -->
  <xsl:template name="marked">
    <xsl:choose>
      <xsl:when test="@hitstart and @hitlength &gt; 0">
        <xsl:value-of select="substring(@value, 1, @hitstart - 1)"/>
        <mark><xsl:value-of select="substring(@value, @hitstart, @hitlength)"/></mark>
        <xsl:value-of select="substring(@value, @hitstart + @hitlength)"/>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="@value"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
